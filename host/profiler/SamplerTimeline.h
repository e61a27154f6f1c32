// The strip above the sampler's Lua views: every collected sample over time
// as two filled areas (frame time, and garbage-collector time inside it), and
// a time range the user drags out. A finished drag posts a wxEVT_SLIDER
// command event that propagates to the window.
#pragma once

#include <wx/control.h>
#include <wx/geometry.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qvdatatypes.h"

class wxDC;

class SamplerTimeline : public wxControl {
public:
    SamplerTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, const wxString& name = "SamplerTimeline");
    ~SamplerTimeline() override;

    void SetSamples(std::vector<LuaSample*>* samples) { m_samples = samples; }
    void ClearSelection();
    bool HasSelection() const { return m_startIndex != m_endIndex; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The sample under x in a strip of the given width: the one at that time,
    // else the last one before it, else the first. None without samples or
    // width.
    static std::optional<int32_t> IndexFromPoint(const std::vector<LuaSample*>& samples, int x, int width);

    // The picture of the strip at the given size into dc (OnPaint's drawing).
    void Draw(wxDC& dc, const wxSize& size);

    wxColour BackgroundColor() const;
    wxColour ForegroundColor() const;

    bool m_mouseState = false;
    int32_t m_startIndex = 0;
    int32_t m_endIndex = 0;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftDoubleClick(wxMouseEvent& event);
    void OnMouseMoved(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    void StartDrag(const wxPoint& point);
    void HandleDragPoint(const wxPoint& point);
    void PostEvent();
    void EndDrag();

    std::vector<LuaSample*>* m_samples = nullptr;
    std::vector<wxPoint2DDouble> m_points;

    wxDECLARE_EVENT_TABLE();
};
