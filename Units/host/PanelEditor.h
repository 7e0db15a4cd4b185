#pragma once
// What the VST2 and VST3 editors share: the borderless child window (a
// TWPControl) that a plugin's editor lives in, created in the window the
// bridge hands the editor, and the resize lock that tells the editor's own
// sizing of that panel from the plugin's. [Windows builds only; main thread]

#include "AudioPlug.h"
#include "WPControl.h"

#include <cstdint>
#include <memory>
#include <type_traits>

// Raises a resize lock for the lifetime of the scope.
class TResizeLockScope {
public:
    explicit TResizeLockScope(std::int32_t& lock) : Lock(lock) { ++Lock; }
    ~TResizeLockScope() { --Lock; }
    TResizeLockScope(const TResizeLockScope&) = delete;
    TResizeLockScope& operator=(const TResizeLockScope&) = delete;

private:
    std::int32_t& Lock;
};

template <class TPanel>
class TPanelEditor : public TBaseAudioPluginEditor {
    static_assert(std::is_base_of_v<TWPControl, TPanel>);

public:
    using TBaseAudioPluginEditor::TBaseAudioPluginEditor;

    // Base behaviour, and the panel shown or hidden with it.
    void SetVisible(bool Value) override
    {
        TBaseAudioPluginEditor::SetVisible(Value);
        if (Panel)
            Panel->SetVisible(Value);
    }
    // The panel's window, or null.
    TWindowHandle GetWindowHandle() override
    {
        return Panel ? reinterpret_cast<TWindowHandle>(Panel->Handle()) : nullptr;
    }

    std::int32_t ResizeLock = 0; // > 0 while the editor itself sizes the panel
    std::unique_ptr<TPanel> Panel;

protected:
    // The panel's size changed while no lock was raised: the plugin did it.
    virtual void PanelResized() = 0;

    // A new panel in Parent, the old one released first: black, no tool
    // tips, its size changes reported to PanelResized. Throws Exception when
    // the window cannot be created.
    TPanel& CreatePanel(HWND Parent, bool Visible)
    {
        ReleasePanel();
        auto panel = std::make_unique<TPanel>();
        panel->SetColor(RGB(0, 0, 0));
        panel->SetVisible(Visible);
        panel->SetParentWindow(Parent);
        panel->SetOnResize(&TPanelEditor::OnPanelResize, this);
        panel->SetShowHint(false);
        Panel = std::move(panel);
        return *Panel;
    }
    // Detaches the panel from its parent window and frees it.
    void ReleasePanel()
    {
        if (!Panel)
            return;
        Panel->SetOnResize(nullptr, nullptr);
        Panel->SetParentWindow(nullptr);
        Panel.reset();
    }
    // The panel's bounds, set under the lock (no PanelResized).
    void SetPanelBounds(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight)
    {
        TResizeLockScope lock(ResizeLock);
        Panel->SetBounds(AX, AY, AWidth, AHeight);
    }

private:
    static void OnPanelResize(void* User, TWPControl&)
    {
        auto* self = static_cast<TPanelEditor*>(User);
        if (self->ResizeLock <= 0)
            self->PanelResized();
    }
};
