// Rebuilding a data view's rows in one go: the model is detached while
// `fill` replaces its rows, then attached again, and the sort column and
// direction the user chose are set again and the rows resorted.
#pragma once

#include <wx/dataview.h>

template <class Fill>
void RebuildKeepingSort(wxDataViewCtrl* view, wxDataViewModel* model, Fill fill)
{
  wxDataViewColumn* sortColumn = view->GetSortingColumn();
  const bool ascending = sortColumn == nullptr || sortColumn->IsSortOrderAscending();
  if (sortColumn != nullptr) sortColumn->UnsetAsSortKey();
  view->AssociateModel(nullptr);
  fill();
  view->AssociateModel(model);
  if (sortColumn != nullptr) {
    sortColumn->SetSortOrder(ascending);
    model->Resort();
  }
}
