// The call tree and the sample list: merging stacks both ways, by function
// or by line, the percentages and their texts, the orders, and a real data
// view taking the models' notifications while samples stream in.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include <glib.h>

#include <clocale>
#include <memory>

#include "profiler_fixture.h"
#include "../toolkit/mouse.h"

using proftest::makeSample;

namespace {

// Owns the samples a model points into.
struct Samples {
    std::vector<std::unique_ptr<LuaSample>> owned;
    // Takes ownership and hands the pointer straight back, so a call can wrap makeSample inside
    // model->Add.
    LuaSample* add(LuaSample* s)
    {
        owned.emplace_back(s);
        return s;
    }
};

wxString text(const wxDataViewModel& model, const void* node, unsigned col)
{
    wxVariant v;
    // An item holds a plain void pointer, hence the cast; the node is just read.
    model.GetValue(v, wxDataViewItem(const_cast<void*>(node)), col);
    return v.GetString();
}

class CallTree : public ::testing::Test {
protected:
    // Declared before the model and so destroyed after it, as the model points into these samples.
    Samples samples;
    wxObjectDataPtr<CallTreeModel> model{new CallTreeModel};

    void addBoth()
    {
        // Stacks are given innermost first. The two differ in their first name alone, so top-down
        // they share main and b and part below b.
        model->Add(samples.add(makeSample(1, {"c", "b", "main"})));
        model->Add(samples.add(makeSample(2, {"d", "b", "main"})));
    }
};

TEST_F(CallTree, TopDownMergesTheCommonCallers)
{
    addBoth();
    ASSERT_EQ(model->Roots().size(), 1u);
    const CallTreeModelNode* main = model->Roots()[0];
    EXPECT_EQ(main->m_name, "main");
    EXPECT_EQ(main->m_count, 2u);
    ASSERT_EQ(main->m_children.size(), 1u);
    const CallTreeModelNode* b = main->m_children[0];
    EXPECT_EQ(b->m_count, 2u);
    ASSERT_EQ(b->m_children.size(), 2u);
    EXPECT_EQ(b->m_children[0]->m_name, "c");
    EXPECT_EQ(b->m_children[1]->m_name, "d");
    EXPECT_EQ(b->m_children[0]->m_count, 1u);
    EXPECT_EQ(b->m_children[0]->m_parent, b);

    // The argument is the number of samples that counts as 100%. b is in both, 2 of 2, but no
    // stack ends there, so its own share is 0.0%; c is in one of two and ends it, so both of its
    // shares are 50.0%.
    model->UpdatePercentages(2);
    EXPECT_EQ(text(*model, b, 1), "100.0%");
    EXPECT_EQ(text(*model, b, 2), "0.0%");
    EXPECT_EQ(text(*model, b->m_children[0], 1), "50.0%");
    EXPECT_EQ(text(*model, b->m_children[0], 2), "50.0%");
    EXPECT_EQ(text(*model, main, 0), "2");
}

TEST_F(CallTree, InvertedStartsAtTheInnermostFrames)
{
    // Set before any sample is added, because the rows are built as the samples arrive.
    model->m_invertStack = true;
    addBoth();
    ASSERT_EQ(model->Roots().size(), 2u);
    for (const CallTreeModelNode* root : model->Roots()) {
        EXPECT_EQ(root->m_count, 1u);
        // The two rows named b stay apart although they are the same function: rows merge only
        // below the same parent, and here the parents are c and d.
        ASSERT_EQ(root->m_children.size(), 1u);
        EXPECT_EQ(root->m_children[0]->m_name, "b");
        ASSERT_EQ(root->m_children[0]->m_children.size(), 1u);
        EXPECT_EQ(root->m_children[0]->m_children[0]->m_name, "main");
        EXPECT_TRUE(root->m_children[0]->m_children[0]->m_children.empty());
    }
    EXPECT_EQ(model->Roots()[0]->m_name, "c");
    EXPECT_EQ(model->Roots()[1]->m_name, "d");
}

TEST_F(CallTree, SeparateByLineSplitsOneFunctionOnTwoLines)
{
    for (bool separate : {false, true}) {
        // Rows already merged would not split again when the flag changes, so each round starts
        // from an empty model. The last round leaves the separated rows behind, which the check
        // after the loop reads.
        model->Clear();
        model->m_separateByLine = separate;
        model->Add(samples.add(makeSample(1, {"f@main.lua:3"})));
        model->Add(samples.add(makeSample(2, {"f@main.lua:4"})));
        EXPECT_EQ(model->Roots().size(), separate ? 2u : 1u) << separate;
    }
    EXPECT_EQ(text(*model, model->Roots()[1], 3), "f (main.lua:4)");
}

TEST(CallTreeNode, SetFileLineSplitsFileAndLine)
{
    const struct {
        const char* fileLine;
        const char* file;
        int64_t line;
    } cases[] = {
        {"main.lua:12", "main.lua", 12}, {"x", "x", 0}, {"a:b", "a", 0}, {"a:12x", "a", 0}, {"", "", 0},
        {"a:1:2", "a", 0},
    };
    for (const auto& c : cases) {
        CallTreeModelNode node;
        node.SetFileLine(c.fileLine);
        EXPECT_EQ(node.m_fileLine, c.fileLine);
        EXPECT_EQ(node.m_file, c.file) << c.fileLine;
        EXPECT_EQ(node.m_line, c.line) << c.fileLine;
    }
}

TEST_F(CallTree, SortingByShareComparesNumbersNotTexts)
{
    // 19 of 200 is 9.5%, 20 of 200 is 10.0%: as texts "10.0%" sorts first.
    for (int i = 0; i < 19; ++i) model->Add(samples.add(makeSample(i, {"small"})));
    for (int i = 0; i < 20; ++i) model->Add(samples.add(makeSample(i, {"large"})));
    // 200 is the base for the shares and need not match the 39 samples added; it is chosen to put
    // one share on each side of 10%.
    model->UpdatePercentages(200);
    const wxDataViewItem small(model->Roots()[0]), large(model->Roots()[1]);
    EXPECT_EQ(text(*model, model->Roots()[0], 1), "9.5%");
    EXPECT_LT(model->Compare(small, large, 1, true), 0);
    EXPECT_GT(model->Compare(small, large, 1, false), 0);
    EXPECT_LT(model->Compare(small, large, 0, true), 0);
    // By name without regard to case.
    EXPECT_GT(model->Compare(small, large, 3, true), 0);
}

TEST_F(CallTree, SortingByLineListsTheHigherLineOfAFileFirst)
{
    model->m_separateByLine = true;
    model->Add(samples.add(makeSample(1, {"f@Main.lua:3"})));
    model->Add(samples.add(makeSample(2, {"g@main.lua:40"})));
    const wxDataViewItem line3(model->Roots()[0]), line40(model->Roots()[1]);
    // The file names differ in case alone and must count as the same file, so the line decides. A
    // comparison with case would put "Main.lua" first and turn the sign around.
    EXPECT_GT(model->Compare(line3, line40, 3, true), 0);
    EXPECT_LT(model->Compare(line3, line40, 3, false), 0);
}

TEST_F(CallTree, PercentTextsIgnoreTheProcessLocale)
{
    model->Add(samples.add(makeSample(1, {"f"})));
    model->UpdatePercentages(3);
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next call.
    const std::string saved = old != nullptr ? old : "C";
    // A failed call leaves the locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
    const wxString shown = text(*model, model->Roots()[0], 1);
    // Restored before the check, so the rest of the run is back in the old locale. With a German
    // decimal comma the text would have been "33,3%".
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(shown, "33.3%");
}

// --- Sample list ---------------------------------------------------------------

TEST(SampleList, RowsAndValues)
{
    Samples samples;
    wxObjectDataPtr<SamplesModel> model(new SamplesModel);
    LuaSample* single = samples.add(makeSample(7, {"update@main.lua:9"}));
    // The time is 2^32 + 5, so cutting it to 32 bits leaves 5.
    LuaSample* deep = samples.add(makeSample(int64_t(0x1'0000'0005), {"inner@a.lua:1", "outer@a.lua:2", "main"}));
    deep->gcEstimate = -3;
    model->Add(single);
    model->Add(deep);
    ASSERT_EQ(model->Rows().size(), 2u);
    // A sample's own row already shows its innermost frame, so a stack of one frame needs no rows
    // below.
    EXPECT_FALSE(model->IsContainer(wxDataViewItem(model->Rows()[0])));
    EXPECT_TRUE(model->Rows()[0]->m_children.empty());
    const SamplesModelNode* deepRow = model->Rows()[1];
    EXPECT_TRUE(model->IsContainer(wxDataViewItem(const_cast<SamplesModelNode*>(deepRow))));
    // Three frames give two rows; the first has index 1, the caller of the frame shown in the
    // sample's row.
    ASSERT_EQ(deepRow->m_children.size(), 2u);
    EXPECT_EQ(deepRow->m_children[0]->m_index, 1u);

    EXPECT_EQ(text(*model, deepRow, 0), "5");  // the low 32 bits
    EXPECT_EQ(text(*model, deepRow, 8), "-3");
    EXPECT_EQ(text(*model, deepRow, 4), "a.lua:1");
    EXPECT_EQ(text(*model, deepRow, 5), "inner");
    const SamplesModelNode* frameRow = deepRow->m_children[0];
    // The sample's figures stand in its own row; a frame row leaves the time column empty and
    // fills in its function.
    EXPECT_EQ(text(*model, frameRow, 0), "");
    EXPECT_EQ(text(*model, frameRow, 5), "outer");
    EXPECT_EQ(text(*model, frameRow, 9), "");
    EXPECT_EQ(model->GetParent(wxDataViewItem(const_cast<SamplesModelNode*>(frameRow))).GetID(), deepRow);
}

TEST(SampleList, DescendingTimeKeepsEachStackInnermostFirst)
{
    Samples samples;
    wxObjectDataPtr<SamplesModel> model(new SamplesModel);
    model->Add(samples.add(makeSample(10, {"a", "b", "c"})));
    model->Add(samples.add(makeSample(20, {"a", "b", "c"})));
    const auto item = [](const SamplesModelNode* n) { return wxDataViewItem(const_cast<SamplesModelNode*>(n)); };
    const SamplesModelNode* early = model->Rows()[0];
    const SamplesModelNode* late = model->Rows()[1];
    EXPECT_GT(model->Compare(item(early), item(late), 0, false), 0);
    EXPECT_LT(model->Compare(item(early), item(late), 0, true), 0);
    // The direction turns the samples around but not the frames inside one: these rows compare by
    // their place in the stack both times.
    for (bool ascending : {true, false})
        EXPECT_LT(model->Compare(item(early->m_children[0]), item(early->m_children[1]), 0, ascending), 0);
    // The widest difference keeps its sign instead of overflowing.
    samples.owned[0]->time = INT32_MIN;
    // The times are now 2147483648 apart, one more than a 32-bit int can hold, so a plain
    // subtraction could come out with the wrong sign.
    samples.owned[1]->time = 0;
    EXPECT_GT(model->Compare(item(early), item(late), 0, false), 0);
}

// --- A real view ----------------------------------------------------------------

// Counts GTK's and GLib's warnings and criticals while alive.
class GtkWarnings {
public:
    GtkWarnings()
    {
        for (const char* domain : kDomains)
            ids.push_back(g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                            &GtkWarnings::count, this));
    }
    ~GtkWarnings()
    {
        // A handler is removed by its domain and ID together, so ids must stay in the order of
        // kDomains.
        for (size_t i = 0; i < ids.size(); ++i) g_log_remove_handler(kDomains[i], ids[i]);
    }
    int warnings = 0;

private:
    static constexpr const char* kDomains[] = {"Gtk", "GLib-GObject", "GLib"};
    // GLib calls a plain function, so this is static and gets the object back through the user
    // data pointer. Each message also fails the running test with its text.
    static void count(const gchar*, GLogLevelFlags, const gchar* message, gpointer self)
    {
        ++static_cast<GtkWarnings*>(self)->warnings;
        ADD_FAILURE() << message;
    }
    std::vector<guint> ids;
};

class Streaming : public proftest::CountingCollection {
public:
    wxDataViewCtrl* view = nullptr;

protected:
    void RefreshCallTreeView() override
    {
        // The base class keeps its own handling of the refresh; the view is redrawn after it. A
        // null view is allowed, as between the two rounds of the test.
        proftest::CountingCollection::RefreshCallTreeView();
        if (view != nullptr) view->Refresh();
    }
};

TEST(DataView, ARealViewTakesTheNotificationsWhileSamplesStream)
{
    // Declared first and so destroyed last: it also hears warnings raised while the windows are
    // taken down.
    GtkWarnings warnings;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "call tree", wxPoint(20, 20), wxSize(500, 400));
    Streaming collection;
    for (bool tree : {true, false}) {
        auto* view = new wxDataViewCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(480, 380));
        collection.view = view;
        collection.treeView = tree;
        if (tree)
            view->AssociateModel(collection.callTreeModel.get());
        else
            view->AssociateModel(collection.samplesModel.get());
        const unsigned columns = tree ? 4 : 9;
        for (unsigned c = 0; c < columns; ++c) view->AppendTextColumn(wxString::Format("c%u", c), c);
        // Sorted descending on the first column, so that the view has to order rows through the
        // model's Compare while they arrive.
        view->GetColumn(0)->SetSortOrder(false);
        frame->Show();
        collection.RefreshLuaSamples();
        // The first stack ends a branch in a leaf that the second extends.
        const char* stacks[] = {"main.lua:5 Fc\nmain.lua:9 Fb", "main.lua:5 Fc\nmain.lua:9 Fb\nmain.lua:20 M",
                                "main.lua:6 Fd\nmain.lua:9 Fb\nmain.lua:20 M"};
        for (int i = 0; i < 40; ++i) {
            // The times rise from 1000 to 1039, so the time correction stays out of it. The three
            // stacks take turns, so new rows and higher counts on existing rows mix.
            collection.ReceiveLuaTrace(wxString::Format("%d 1 16 2 0 1000 900\n%s\n", 1000 + i, stacks[i % 3]), false);
            // Handles pending events at samples 0, 8, 16, 24 and 32, so that the view works
            // through some changes while more are still to come.
            if (i % 8 == 0) {
                collection.UpdatePercentages();
                Settle(3);
            }
        }
        wxDataViewItemArray top;
        const wxDataViewModel* model = view->GetModel();
        // An empty item stands for the invisible root, so this gives the top rows.
        model->GetChildren(wxDataViewItem(), top);
        ASSERT_FALSE(top.empty());
        // The first row can be expanded in both views, because the first stack has two frames and
        // so puts a row below it.
        view->Expand(top[0]);
        Settle(5);
        EXPECT_TRUE(view->IsExpanded(top[0])) << (tree ? "call tree" : "sample list");
        // A rebuild while shown.
        collection.RefreshLuaSamples();
        Settle(5);
        // Detached before it is destroyed, as the model lives on in the collection and must not
        // notify a view that is gone.
        view->AssociateModel(nullptr);
        view->Destroy();
        collection.view = nullptr;
    }
    frame->Destroy();
    // Destroy on a top-level window is carried out later from the event loop, so events are
    // handled once more before the warnings are counted.
    Settle(3);
    EXPECT_EQ(warnings.warnings, 0);
}

}  // namespace
