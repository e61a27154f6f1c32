// The C view's model: the text of every row form, the rows a live sample
// adds, hidden code that never expands, and its sort order.
#include <gtest/gtest.h>

#include <memory>

#include "DeviceCModel.h"

namespace {

// Builds C samples by hand, feeds them to a DeviceCModel and compares the text of each row's three
// columns, the rows below it, its container flag and its place in the sort. Records makes and owns
// the samples; a test hands the raw pointers to the model, as a whole function or as one line, and
// reads the result back through GetValue as a view would. For the live case a test first changes
// the counts in the sample itself and then tells the model. Each test declares Records before its
// model, so the samples outlive the rows, and clears the model at its end.
struct Records {
    // A function with the given lines, each {line, {{address, count}...}};
    // its count is the lines' sum, its share count / total.
    CSample* Add(const char* function, const char* file, std::vector<std::pair<int, std::map<wxString, int32_t>>> lines,
                 int32_t total, uint16_t kind = kCSampleSystem)
    {
        auto* s = new CSample;
        s->function = function;
        s->fileName = file;
        // The map is ordered by address text, so this is the smallest address of the first line,
        // not the first one listed. A function without lines, or whose first line has no address,
        // gets "0x0".
        s->address = lines.empty() || lines[0].second.empty() ? "0x0" : lines[0].second.begin()->first;
        s->kind = kind;
        for (auto& [number, addresses] : lines) {
            auto* l = new CSampleLine;
            l->sample = s;
            l->line = number;
            l->addressCounts = addresses;
            // The line's count is derived from its addresses: 1 at 0x500 and 3 at 0x502 give 4.
            for (auto& [a, c] : addresses) l->count += c;
            s->count += l->count;
            s->lines.push_back(l);
        }
        // The total is whatever the caller passes, not a sum over the records, so it must not be
        // zero. The share is fixed here and does not follow later changes to the count.
        s->fraction = float(s->count) / float(total);
        // Ownership moves to the vector. The raw pointer returned below stays valid while Records
        // lives, even when the vector grows, because just the unique_ptr moves.
        owned.emplace_back(s);
        return s;
    }
    std::vector<std::unique_ptr<CSample>> owned;
};

std::string Value(const DeviceCModel& model, DeviceCModelNode* node, unsigned col)
{
    // The node's own address is the item's ID, so a node can be asked for its text without a view.
    wxVariant v;
    model.GetValue(v, wxDataViewItem(node), col);
    return v.GetString().utf8_string();
}

std::vector<std::string> Row(const DeviceCModel& model, DeviceCModelNode* node)
{
    return {Value(model, node, 0), Value(model, node, 1), Value(model, node, 2)};
}

TEST(DeviceCModel, EveryRowFormShowsItsValues)
{
    Records r;
    wxObjectDataPtr<DeviceCModel> model(new DeviceCModel);
    CSample* one = r.Add("draw", "gfx.c", {{12, {{"0x100", 1}}}}, 3);
    CSample* unknown = r.Add("isr", "?", {{0, {{"0x200", 1}}}}, 3);
    // A hidden sample shows its file name alone: neither function, line nor address may appear in
    // the text.
    CSample* hidden = r.Add("hidden", "secret.c", {{5, {{"0x300", 1}}}}, 4, kCSampleHidden);
    // 3 + 1 samples of 8 give 50.0%. With two lines the function's text leaves out the line number
    // and shows the first line's address.
    CSample* two = r.Add("update", "game.c", {{7, {{"0x400", 3}}}, {9, {{"0x404", 1}}}}, 8, kCSampleGame);
    for (CSample* s : {one, unknown, hidden, two}) model->Add(s);
    const auto& rows = model->Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Row(*model, rows[0]), (std::vector<std::string>{"1", "33.3%", "draw (gfx.c:12) 0x100"}));
    EXPECT_EQ(Row(*model, rows[1]), (std::vector<std::string>{"1", "33.3%", "isr 0x200"}));
    EXPECT_EQ(Row(*model, rows[2]), (std::vector<std::string>{"1", "25.0%", "secret.c"}));
    EXPECT_EQ(Row(*model, rows[3]), (std::vector<std::string>{"4", "50.0%", "update (game.c) 0x400"}));

    // Two lines: an address row per line, its share of the function.
    ASSERT_EQ(rows[3]->m_children.size(), 2u);
    // The share below a function is taken from the function's own count: 3 of 4 is 75.0%, not 3 of
    // 8.
    EXPECT_EQ(Row(*model, rows[3]->m_children[0]), (std::vector<std::string>{"3", "75.0%", "0x400 (game.c:7)"}));
    EXPECT_EQ(Row(*model, rows[3]->m_children[1]), (std::vector<std::string>{"1", "25.0%", "0x404 (game.c:9)"}));
    EXPECT_TRUE(model->IsContainer(wxDataViewItem(rows[3])));
    EXPECT_FALSE(model->IsContainer(wxDataViewItem(rows[0])));

    // Line rows between function and address, shares of the line.
    wxObjectDataPtr<DeviceCModel> byLine(new DeviceCModel);
    byLine->m_separateByLine = true;
    CSample* split = r.Add("step", "game.c", {{3, {{"0x500", 1}, {"0x502", 3}}}, {4, {{"0x506", 4}}}}, 8);
    byLine->Add(split);
    DeviceCModelNode* row = byLine->Rows()[0];
    ASSERT_EQ(row->m_children.size(), 2u);
    DeviceCModelNode* line3 = row->m_children[0];
    EXPECT_EQ(Row(*byLine, line3), (std::vector<std::string>{"4", "50.0%", "game.c:3"}));
    ASSERT_EQ(line3->m_children.size(), 2u);
    EXPECT_EQ(Row(*byLine, line3->m_children[0]), (std::vector<std::string>{"1", "25.0%", "0x500"}));
    EXPECT_EQ(Row(*byLine, line3->m_children[1]), (std::vector<std::string>{"3", "75.0%", "0x502"}));
    model->Clear();
    byLine->Clear();
}

TEST(DeviceCModel, HiddenCodeNeverExpands)
{
    Records r;
    wxObjectDataPtr<DeviceCModel> model(new DeviceCModel);
    CSample* hidden = r.Add("hidden", "secret.c", {{5, {{"0x300", 1}}}, {6, {{"0x304", 1}}}}, 2, kCSampleHidden);
    model->Add(hidden);
    // The child rows do exist, two lines being given; it is IsContainer alone that keeps the view
    // from offering them.
    ASSERT_FALSE(model->Rows()[0]->m_children.empty());
    EXPECT_FALSE(model->IsContainer(wxDataViewItem(model->Rows()[0])));
    model->Clear();
}

TEST(DeviceCModel, ALiveSecondLineAddsTheRowsOfBothLines)
{
    Records r;
    wxObjectDataPtr<DeviceCModel> model(new DeviceCModel);
    model->m_separateByLine = true;
    CSample* s = r.Add("update", "game.c", {{7, {{"0x400", 2}}}}, 2);
    model->Add(s);
    EXPECT_TRUE(model->Rows()[0]->m_children.empty()) << "one line: no rows below";

    // A further sample on the same line: its rows appear below.
    s->lines[0]->count++;
    s->lines[0]->addressCounts["0x402"] = 1;
    s->count++;
    model->Add(s->lines[0]);
    ASSERT_EQ(model->Rows()[0]->m_children.size(), 1u);
    EXPECT_EQ(model->Rows()[0]->m_children[0]->m_children.size(), 2u);

    // The second distinct line: both line rows, each once.
    auto* l = new CSampleLine;
    // Add receives just the line, so this pointer is its link to the function whose row is to
    // grow.
    l->sample = s;
    l->line = 9;
    l->count = 1;
    l->addressCounts["0x410"] = 1;
    // The line joins the function before the model is told, so the function already has two lines
    // when its rows are brought up to date.
    s->lines.push_back(l);
    s->count++;
    model->Add(l);
    ASSERT_EQ(model->Rows()[0]->m_children.size(), 2u);
    EXPECT_EQ(Value(*model, model->Rows()[0]->m_children[0], 2), "game.c:7");
    EXPECT_EQ(Value(*model, model->Rows()[0]->m_children[1], 2), "game.c:9");
    EXPECT_EQ(model->Rows()[0]->m_children[0]->m_children.size(), 2u);
    model->Clear();
}

TEST(DeviceCModel, ALineOfAFunctionWithoutARowAddsNothing)
{
    Records r;
    wxObjectDataPtr<DeviceCModel> model(new DeviceCModel);
    CSample* shown = r.Add("shown", "a.c", {{1, {{"0x10", 1}}}}, 2);
    CSample* other = r.Add("other", "b.c", {{2, {{"0x20", 1}}}}, 2);
    model->Add(shown);
    // The function "other" was never added. Its line must neither create a row for it nor end up
    // below "shown".
    model->Add(other->lines[0]);
    ASSERT_EQ(model->Rows().size(), 1u);
    EXPECT_TRUE(model->Rows()[0]->m_children.empty());
    model->Clear();
}

TEST(DeviceCModel, SortsByCountNameAndAddressInEitherDirection)
{
    Records r;
    wxObjectDataPtr<DeviceCModel> model(new DeviceCModel);
    CSample* a = r.Add("Alpha", "a.c", {{1, {{"0x10", 2}}}}, 5);
    CSample* b = r.Add("beta", "b.c", {{1, {{"0x20", 3}}}}, 5);
    model->Add(a);
    model->Add(b);
    const wxDataViewItem ia(model->Rows()[0]), ib(model->Rows()[1]);
    EXPECT_LT(model->Compare(ia, ib, 0, true), 0);
    EXPECT_GT(model->Compare(ia, ib, 0, false), 0);
    EXPECT_LT(model->Compare(ia, ib, 2, true), 0) << "names compare without case";
    // Equal counts fall through to the toolkit's order, never 0 for two rows.
    CSample* c = r.Add("gamma", "c.c", {{1, {{"0x30", 3}}}}, 5);
    model->Add(c);
    // beta and gamma both have 3 samples; a result of 0 would leave their order open.
    EXPECT_NE(model->Compare(ib, wxDataViewItem(model->Rows()[2]), 0, true), 0);
    wxVariant v;
    // A refused SetValue means that the rows cannot be edited through the model.
    EXPECT_FALSE(model->SetValue(wxVariant("9"), ia, 0));
    model->Clear();
}

}  // namespace
