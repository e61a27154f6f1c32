/*
 * Maps mouse positions to sample indexes by binary search over the sample times, and paints the
 * same time scale back as filled areas with a highlight. A press puts both ends of the range on
 * one sample, each move during the drag shifts the end and repaints at once, and a release or a
 * lost capture ends the drag and queues the event. The index pair decides whether a selection
 * exists, while the time pair, put in ascending order during the drag, gives the highlight its
 * edges. The vector from SetSamples is borrowed, so its owner must keep it alive and sorted by
 * time.
 */
#include "SamplerTimeline.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

wxBEGIN_EVENT_TABLE(SamplerTimeline, wxControl)
    EVT_PAINT(SamplerTimeline::OnPaint)
    EVT_LEFT_DOWN(SamplerTimeline::OnLeftDown)
    EVT_LEFT_UP(SamplerTimeline::OnLeftUp)
    EVT_LEFT_DCLICK(SamplerTimeline::OnLeftDoubleClick)
    EVT_MOUSE_CAPTURE_LOST(SamplerTimeline::OnCaptureLost)
    EVT_MOTION(SamplerTimeline::OnMouseMoved)
wxEND_EVENT_TABLE()

SamplerTimeline::SamplerTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                 const wxSize& size, const wxString& name)
{
    // wxAutoBufferedPaintDC in OnPaint needs this style, which also stops the background from
    // being erased before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
}

SamplerTimeline::~SamplerTimeline() = default;

void SamplerTimeline::ClearSelection()
{
    m_startIndex = 0;
    m_endIndex = 0;
}

std::optional<int32_t> SamplerTimeline::IndexFromPoint(const std::vector<LuaSample*>& samples, int x, int width)
{
    if (samples.empty() || width <= 0) return std::nullopt;
    const int64_t t0 = samples.front()->time;
    const int64_t t1 = samples.back()->time;
    const int32_t t = int32_t(uint32_t(uint64_t(t0 + (int64_t(x) * (t1 - t0)) / width)));
    int32_t lo = 0;
    int32_t hi = int32_t(samples.size()) - 1;
    int32_t mid = hi / 2;
    // With times 0, 10, 20, 30 and x = 150 in a width of 300, t is 15: mid 1 is too early, mid 2
    // too late, then hi = 1 is below lo = 2 and the answer is 1, the sample at 10.
    while (samples[size_t(mid)]->time != t) {
        if (samples[size_t(mid)]->time < t)
            lo = mid + 1;
        else
            hi = mid - 1;
        // With hi one below lo this is hi: the last sample before t, or 0.
        mid = (lo + hi) / 2;
        if (hi < lo) break;
    }
    return mid;
}

void SamplerTimeline::StartDrag(const wxPoint& point)
{
    m_mouseState = true;
    const auto index =
        m_samples != nullptr ? IndexFromPoint(*m_samples, point.x, GetClientSize().GetWidth()) : std::nullopt;
    if (!index) {
        m_startIndex = m_endIndex = 0;
        return;
    }
    m_startIndex = m_endIndex = *index;
    m_startTime = m_endTime = (*m_samples)[size_t(*index)]->time;
}

void SamplerTimeline::HandleDragPoint(const wxPoint& point)
{
    const auto index =
        m_samples != nullptr ? IndexFromPoint(*m_samples, point.x, GetClientSize().GetWidth()) : std::nullopt;
    if (!index) {
        m_endIndex = 0;
    } else {
        m_endIndex = *index;
        const auto& samples = *m_samples;
        // The indexes keep the direction of the drag, so dragging left from 5 to 2 needs min and
        // max to get an ascending time pair.
        m_startTime = samples[size_t(std::min(m_startIndex, m_endIndex))]->time;
        m_endTime = samples[size_t(std::max(m_startIndex, m_endIndex))]->time;
    }
    Refresh(false);
    Update();
}

void SamplerTimeline::PostEvent()
{
    auto* event = new wxCommandEvent(wxEVT_SLIDER, 0);
    event->SetEventObject(this);
    event->ResumePropagation(wxEVENT_PROPAGATE_MAX);
    wxQueueEvent(this, event);
}

void SamplerTimeline::OnLeftDown(wxMouseEvent& event)
{
    CaptureMouse();
    StartDrag(event.GetPosition());
}

void SamplerTimeline::OnLeftDoubleClick(wxMouseEvent& event)
{
    // A quick second press arrives as a double click instead of a left-down event, so without this
    // handler it would start no drag.
    if (!HasCapture()) CaptureMouse();
    StartDrag(event.GetPosition());
}

void SamplerTimeline::OnMouseMoved(wxMouseEvent& event)
{
    if (m_mouseState) HandleDragPoint(event.GetPosition());
}

void SamplerTimeline::EndDrag()
{
    m_mouseState = false;
    Refresh(false);
    Update();
    PostEvent();
}

void SamplerTimeline::OnLeftUp(wxMouseEvent&)
{
    if (!m_mouseState) return;
    EndDrag();
    if (HasCapture()) ReleaseMouse();
}

void SamplerTimeline::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    if (m_mouseState) EndDrag();
}

void SamplerTimeline::OnPaint(wxPaintEvent&)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, GetClientSize());
}

void SamplerTimeline::Draw(wxDC& dc, const wxSize& size)
{
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX)));
    dc.Clear();
    // With fewer than two samples there is no time span to scale by.
    if (m_samples == nullptr || m_samples->size() < 2) return;
    const auto& samples = *m_samples;
    const int64_t t0 = samples.front()->time;
    const int64_t span = samples.back()->time - t0;
    int64_t most = 0;
    for (const LuaSample* s : samples) most = std::max<int64_t>(most, int32_t(uint32_t(uint64_t(s->frameTime))));
    // Both values are divisors below.
    if (span == 0 || most == 0) return;
    const int64_t w = size.GetWidth();
    const int64_t h = size.GetHeight();

    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    m_points.reserve(samples.size() + 2);
    auto fillArea = [&](int64_t LuaSample::*field, const wxColour& colour) {
        m_points.clear();
        m_points.emplace_back(0.0, double(h));
        for (const LuaSample* s : samples) {
            // With h = 100 and most = 20, a value of 5 lies at 100 - 5 * 100 / 20 = 75, since y
            // grows downwards. The two corner points close the area along the bottom edge, hence
            // the + 2 above.
            const int64_t v = s->*field;
            m_points.emplace_back(double(w * (s->time - t0) / span), double(h - (v * h / most)));
        }
        m_points.emplace_back(double(w), double(h));
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(colour));
        gc->DrawLines(m_points.size(), m_points.data());
    };
    fillArea(&LuaSample::frameTime, BackgroundColor());
    // Drawn second and translucent, on the same vertical scale, so the frame area shows through.
    fillArea(&LuaSample::gcTime, ForegroundColor());
    if (m_startIndex != m_endIndex) {
        wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        gc->SetBrush(wxBrush(wxColour(highlight.Red(), highlight.Green(), highlight.Blue(), 75)));
        gc->DrawRectangle(double((m_startTime - t0) * w / span), 0.0, double((m_endTime - m_startTime) * w / span),
                          double(h));
    }
}

namespace {

bool isDark(const wxColour& c)
{
    const double luminance = 0.2126 * c.Red() / 255.0 + 0.7152 * c.Green() / 255.0 + 0.0722 * c.Blue() / 255.0;
    return luminance < 0.5 && c.Alpha() == 255;
}

}  // namespace

wxColour SamplerTimeline::BackgroundColor() const
{
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    // Dark text is lightened and light text darkened, which moves the area away from the text
    // colour in either theme.
    return text.ChangeLightness(isDark(text) ? 140 : 50);
}

wxColour SamplerTimeline::ForegroundColor() const
{
    wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    if (isDark(text)) text = text.ChangeLightness(170);
    return wxColour(text.Red(), text.Green(), text.Blue(), 120);
}
