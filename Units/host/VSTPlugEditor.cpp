/*
 * Hosts a VST2 plugin's own editor inside a child panel and keeps that panel in step with the
 * plugin. Open first creates the panel on the host's parent window. It then sends effEditOpen with
 * the panel's handle and reads the editor rectangle through UpdateSize. Depending on that size it
 * either positions and shows the panel or gives up and releases it. Close undoes this in reverse
 * order, and the IsOpen flag guards both calls. After that, the plugin's Idle pass does the
 * ongoing work: it picks up size changes flagged by PanelResized, hands keyboard focus back to
 * HostWnd and sends effIdle and effEditIdle.
 */
#include "VSTPlugEditor.h"

#include <cstdio>

namespace {

// Covers both plain and system keyboard messages: key down, key up and the character each
// produces.
bool IsKeyMessage(UINT msg)
{
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        return true;
    default:
        return false;
    }
}

struct TFocusSearch {
    HWND Focused;
    bool Found;
};

// EnumChildWindows callback: returning FALSE stops the walk at the first window that matches the
// focused one, and Found records the hit for the caller.
BOOL CALLBACK FindFocused(HWND child, LPARAM param)
{
    auto* search = reinterpret_cast<TFocusSearch*>(param);
    if (child == search->Focused) {
        search->Found = true;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------------------
// TVSTPanel

bool TVSTPanel::HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    // Key messages with a zero WParam take the normal path; the rest are passed to the parent and
    // its answer becomes this window's result.
    if (IsKeyMessage(Msg) && WParam != 0) {
        Result = SendMessageW(GetParent(Handle()), Msg, WParam, LParam);
        return true;
    }
    return TWPControl::HandleMessage(Msg, WParam, LParam, Result);
}

// ---------------------------------------------------------------------------
// TVSTPluginEditor

TVSTPluginEditor::TVSTPluginEditor(TVSTPlugin* APlugin) : TPanelEditor(APlugin), VstPlugin(APlugin)
{
    // Without an effect, or with one lacking effFlagsHasEditor, the editor starts as not showable.
    CanShow = APlugin->Effect != nullptr && (APlugin->Effect->flags & effFlagsHasEditor) != 0;
    ViewName = "Default";
}

TVSTPluginEditor::~TVSTPluginEditor()
{
    // Exceptions from Close are swallowed because a destructor must not let them escape; the panel
    // is freed either way.
    try {
        if (IsOpen)
            Close();
    } catch (...) {
    }
    Panel.reset();
}

void TVSTPluginEditor::PanelResized()
{
    VstPlugin->IdleSizeCheck = true;
}

void TVSTPluginEditor::Open(void* Owner, TWindowHandle AParent, std::int32_t AX, std::int32_t AY)
{
    TBaseAudioPluginEditor::Open(Owner, AParent, AX, AY);
    if (VstPlugin->Effect == nullptr)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "(VST) Editor.Open (parent=%.8llx handle=%.8llx)",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Owner)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(AParent)));
    VstPlugin->Log(line, 1, 1, false);
    // HostWnd is set to the host's parent, which is where ReturnFocus later sends the focus; if no
    // panel exists, the plugin draws straight into the parent.
    CreatePanel(reinterpret_cast<HWND>(AParent), true).HostWnd = reinterpret_cast<HWND>(AParent);
    HWND target = Panel ? Panel->Handle() : reinterpret_cast<HWND>(AParent);
    VstPlugin->Log("(VST) 1", 1, 0, false);
    if ((VstPlugin->Effect->flags & effFlagsHasEditor) != 0) {
        VstPlugin->Log("(VST) 2", 1, 0, false);
        VstPlugin->Dispatch(effEditOpen, 0, 0, target);
        VstPlugin->Log("(VST) 3", 1, 0, false);
        UpdateSize();
        VstPlugin->Log("(VST) 4", 1, 0, false);
        // A zero width or height means no usable rectangle came back, so the editor is marked
        // closed and unshowable and its panel is dropped.
        if (Width != 0 && Height != 0) {
            if (Panel) {
                SetPanelBounds(AX, AY, Width, Height);
                Panel->BringToFront();
                Panel->SetVisible(true);
            } else {
                SetPosition(AX, AY);
            }
            CanShow = true;
            IsOpen = true;
            VstPlugin->Dispatch(effSetEditKnobMode, 0, 2);
        } else {
            CanShow = false;
            IsOpen = false;
            ReleasePanel();
        }
        VstPlugin->Log("(VST) 5", 1, 0, false);
    }
    VstPlugin->Log("(VST) done", 1, -1, false);
}

void TVSTPluginEditor::Close()
{
    // IsOpen is cleared before anything else, so a second call, such as the one from the
    // destructor, returns at once.
    if (!IsOpen)
        return;
    IsOpen = false;
    if (VstPlugin->Effect == nullptr)
        return;
    if (Panel)
        Panel->SetVisible(false);
    VstPlugin->Dispatch(effEditClose);
    ReleasePanel();
    TBaseAudioPluginEditor::Close();
}

void TVSTPluginEditor::SetPosition(std::int32_t AX, std::int32_t AY)
{
    TBaseAudioPluginEditor::SetPosition(AX, AY);
    if (Panel)
        SetPanelBounds(AX, AY, Width, Height);
    else if (VstPlugin->Effect != nullptr)
        VstPlugin->Dispatch(effSetViewPosition, AX, AY);
    UpdateSize();
}

void TVSTPluginEditor::UpdateSize()
{
    // Zeroed first so that a missing rectangle leaves 0x0; for example, left 10 and right 410 give
    // a Width of 400.
    Width = 0;
    Height = 0;
    if (VstPlugin->Effect == nullptr)
        return;
    ERect* rect = nullptr;
    VstPlugin->Dispatch(effEditGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        Width = rect->right - rect->left;
        Height = rect->bottom - rect->top;
    }
}

void TVSTPluginEditor::Refresh()
{
    if (IsOpen && VstPlugin->Properties[kPropRefreshEditorsOnUpdate])
        VstPlugin->Dispatch(effEditIdle);
}

void TVSTPluginEditor::ResizePanel(std::int32_t AWidth, std::int32_t AHeight)
{
    if (Panel)
        SetPanelBounds(Panel->Left(), Panel->Top(), AWidth, AHeight);
}

void TVSTPluginEditor::ReturnFocus(bool Flag)
{
    // Focus moves to HostWnd only when the currently focused window lies inside the open panel, so
    // focus held elsewhere is left alone.
    if (!Flag || !IsOpen || !Panel || Panel->Handle() == nullptr)
        return;
    TFocusSearch search{GetFocus(), false};
    if (search.Focused == nullptr)
        return;
    EnumChildWindows(Panel->Handle(), &FindFocused, reinterpret_cast<LPARAM>(&search));
    if (search.Found)
        SetFocus(Panel->HostWnd);
}

// ---------------------------------------------------------------------------
// TVSTPlugin: the editor's side of the plugin

void TVSTPlugin::CreateEditor() // [main thread]
{
    AddEditor(std::make_unique<TVSTPluginEditor>(this));
}

TVSTPluginEditor* TVSTPlugin::Editor() const
{
    // Only the first registered editor counts; if that editor is of another type, the dynamic_cast
    // yields null.
    return EditorCount() > 0 ? dynamic_cast<TVSTPluginEditor*>(GetEditors(0)) : nullptr;
}

void TVSTPlugin::Idle() // [main thread]
{
    // Marks the pass, so that the plugin's idle requests from inside it do
    // not start another one (a plugin that asks for idle time while idling
    // would otherwise recurse without end).
    struct TIdleScope {
        bool& Flag;
        bool Was;
        // Restoring the earlier value instead of false keeps the flag set for an outer pass when
        // passes nest.
        explicit TIdleScope(bool& flag) : Flag(flag), Was(flag) { Flag = true; }
        ~TIdleScope() { Flag = Was; }
    } running(InIdle);
    TVSTPluginEditor* editor = Editor();
    // Set by PanelResized: the size is read again and EditorResized runs only if width or height
    // actually changed.
    if (IdleSizeCheck) {
        IdleSizeCheck = false;
        if (editor != nullptr) {
            const std::int32_t oldWidth = editor->Width, oldHeight = editor->Height;
            editor->UpdateSize();
            if (editor->Width != oldWidth || editor->Height != oldHeight)
                EditorResized(false);
        }
    }
    if (editor != nullptr)
        editor->ReturnFocus(Properties[kPropEditorIdleFlag]);
    if (NeedIdle)
        NeedIdle = Dispatch(effIdle) == 1;
    if (editor != nullptr && editor->IsOpen)
        Dispatch(effEditIdle);
}
