#pragma once
// The VST3 editor (part of unit VST3Plug, kept in its own files):
//
//   TVST3Editor       the plugin's view ("editor" from the edit controller),
//                     attached to a panel in the window the bridge gives it;
//                     its size kept in step with the view's; keys and the
//                     mouse wheel handed to the view
//   TVST3Panel        the child window the view lives in; keys and wheel
//                     steps that reach it go to the plugin's view
//   TVST3EditorFrame  the IPlugFrame through which the view asks for a size
//
// Life of a view: created with the editor when the plugin loads (so that the
// bridge knows whether there is one to show), attached on Open, removed and
// released on Close; the next Open asks the controller for a new one. The
// plugin unloading drops a view that was never shown.
//
// Sizes: the view's own requests (resizeView) are adjusted to what the view
// accepts through checkSizeConstraint when it can be resized, resize the
// panel at once and reach the host at the plugin's next idle pass
// (EditorResizePending, then EditorResized); the editor's own placing of
// the panel happens under the resize lock and reports nothing.
// [Windows builds only; main thread]

#include "PanelEditor.h"
#include "VST3HostObjects.h"
#include "Vst3Base.h"

#include <cstdint>

class TVST3Plugin;
class TVST3Editor;

// The VST 3 key code of a Windows virtual key; keys without one pass as
// their own code cut to 8 bits.
std::int16_t Vst3KeyCode(std::int32_t WindowsKey);
// The VST 3 modifier bits (1 shift, 2 alt, 8 control) of a TShiftState.
std::int16_t Vst3Modifiers(TShiftState Shift);
// The modifier keys held now, as a TShiftState. [reads the thread's key state]
TShiftState CurrentShiftState();
// Views larger than this on a side are taken to ask for something else.
inline constexpr std::int32_t kMaxViewSide = 16384;

class TVST3Panel : public TWPControl {
public:
    TVST3Editor* Editor = nullptr;

protected:
    // Key presses and wheel steps go to the plugin's view; what the view does
    // not take goes on to the default handling.
    bool HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

class TVST3EditorFrame final : public TVST3Object<TVST3EditorFrame, Vst3::IPlugFrame> {
public:
    static Vst3::TInterfaceRef<TVST3EditorFrame> Create(TVST3Editor* Editor);
    // The view asks for newSize: see TVST3Editor::ResizeView. kResultFalse
    // once the editor is gone.
    Vst3::tresult VST3CALL resizeView(Vst3::IPlugView* view, Vst3::ViewRect* newSize) override;
    void Detach() { Editor = nullptr; }

private:
    friend class TVST3Object<TVST3EditorFrame, Vst3::IPlugFrame>;
    explicit TVST3EditorFrame(TVST3Editor* AEditor) : Editor(AEditor) {}
    ~TVST3EditorFrame() = default;

    TVST3Editor* Editor;
};

class TVST3Editor : public TPanelEditor<TVST3Panel> {
public:
    // Asks the controller for its view at once. CanShow true.
    explicit TVST3Editor(TVST3Plugin* Plugin);
    // Drops the view (removed first when open); the frame is detached and
    // given up.
    ~TVST3Editor() override;

    // The view in a new panel inside Parent at X, Y, with the view's size.
    // No view: CanShow false. A view that does not attach: closed, the panel
    // hidden. Owner is not used.
    void Open(void* Owner, TWindowHandle Parent, std::int32_t X, std::int32_t Y) override;
    // The view removed and released, the panel freed.
    void Close() override;
    // The panel at X, Y with the current size (no report); the editor's X
    // and Y keep their values. Then UpdateSize.
    void SetPosition(std::int32_t X, std::int32_t Y) override;
    // The view's size, 0 x 0 without a view or when getSize fails.
    void UpdateSize() override;
    void Refresh() override {}

    // Asks the controller for a view when there is none; a view that cannot
    // live in a window handle is given up. Plugin code may fault: EPluginFault.
    void CreateAndInitView();
    // Closes when open; gives up the view.
    void DropView();
    // A key for the view; false unless it is open, and when a native control
    // of the view has the focus (the key is that control's).
    bool ForwardKey(bool IsDown, std::int32_t Key, TShiftState Shift);
    // A wheel step (1.0 = one notch) for the open view; true when it took it.
    bool Wheel(float Distance);
    // The view asks for a new size (the frame's resizeView): adjusted through
    // checkSizeConstraint when the view can be resized; Width and Height take
    // it, the panel follows at its place (its resize marks the size for the
    // next idle pass), the view hears onSize. kInvalidArgument for no size or
    // a size outside 0..kMaxViewSide.
    Vst3::tresult ResizeView(Vst3::ViewRect* NewSize);

    Vst3::TInterfaceRef<Vst3::IPlugView> View; // one reference, or none
    Vst3::TInterfaceRef<TVST3EditorFrame> Frame;

protected:
    void PanelResized() override;

private:
    TVST3Plugin* Vst3Plugin;
};
