// One worker thread at a time for a wxThreadHelper: started, joined and
// deleted on the GUI thread, so a second start first waits for the worker
// before it.
#ifndef QV_HOST_APP_JOINABLE_WORKER_H
#define QV_HOST_APP_JOINABLE_WORKER_H

#include <wx/log.h>
#include <wx/thread.h>

class JoinableWorker : public wxThreadHelper {
 protected:
  JoinableWorker() : wxThreadHelper(wxTHREAD_JOINABLE) {}

  // Runs Entry() on a new thread; false, logged under `who`, when the thread
  // could not be made or run.
  bool StartWorker(const char* who)
  {
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR) {
      wxLogError("%s: Could not create the worker thread!", who);
      return false;
    }
    if (GetThread()->Run() != wxTHREAD_NO_ERROR) {
      wxLogError("%s: Could not run the worker thread!", who);
      JoinWorker();
      return false;
    }
    workerStarted_ = true;
    return true;
  }

  // Waits for the worker that ran, if any, and deletes its thread.
  void JoinWorker()
  {
    wxThread* thread = GetThread();
    if (thread == nullptr) return;
    if (workerStarted_) thread->Wait();
    workerStarted_ = false;
    delete thread;
    wxCriticalSectionLocker locker(m_critSection);
    m_thread = nullptr;
  }

 private:
  bool workerStarted_ = false;  // a worker ran and is not joined yet
};

#endif
