#pragma once
// What the plot control needs of the panes that show an axis or an element, and of its owner page.
#include <string>

#include "graph/Scale.h"
#include "platform/Messages.h"

// The scale that the pane shows has changed: it re-reads its value per division.
inline constexpr platform::UINT kScopeMsgScaleChanged = platform::WM_APP + 3;
// The element's line colour has changed: the pane repaints its colour sample.
inline constexpr platform::UINT kScopeMsgLineColorChanged = platform::WM_APP + 5;

class IScopePane {
public:
    virtual ~IScopePane() = default;
    // The pane's list of allowed steps per division.
    virtual CScale& GetScale() = 0;
    virtual platform::WindowHandle GetWindowHandle() const = 0;
    // The element's name as the pane shows it.
    virtual void SetName(const std::string& name) = 0;
    // The element's mode; the pane refreshes its controls from its fields.
    virtual void SetMode(int mode) = 0;
};

class IScopeOwner {
public:
    virtual ~IScopeOwner() = default;
    // After each left-button release: the owner refreshes its cursor readout.
    virtual void OnCursorMoved() = 0;
};
