/*
 * Shows a plugin's editor, which lives in the bridge process, from this process: requests go
 * through fields of the channel's shared header block plus a kCodeEditorState code, and an answer
 * is recognised when the count of kCodeEditorState codes the host has received changes. RunEditor
 * creates a TFrame, opens the editor, embeds it with TShownEditor or places it beside the frame,
 * follows the sizes the bridge publishes in the header, can read the editor's screen area into a
 * PNG and closes the editor again. ProbeEditor does only the open, wait and close. All of it runs
 * on one thread, which PumpFor keeps dispatching while waiting; FrameProc reports a close through
 * gCloseRequested.
 */
#include "EditorWindow.h"

#include "BridgeLayouts.h"
#include "Exception.h"
#include "PngImage.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const wchar_t kClassName[] = L"PelorinHostEditorFrame";
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// How long RequestEditor waits for the bridge's answer to one open or close request.
constexpr DWORD kAnswerMs = 10000;

// Set by FrameProc and read by RunEditor's loop; RunEditor resets it at its start, since it
// outlives a single run.
bool gCloseRequested = false; // [window thread]

LRESULT CALLBACK FrameProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        // Destroying the frame would destroy the embedded window of the
        // bridge with it: the editor is closed and given back first.
        gCloseRequested = true;
        // Returning without DefWindowProcW keeps the frame alive; RunEditor's loop sees the flag
        // and leaves.
        return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

void Pump()
{
    MSG msg;
    // Dispatches every message queued for this thread without waiting, so the frame keeps painting
    // and reacting while the host waits.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Lets the window work for ms milliseconds.
void PumpFor(DWORD ms)
{
    // The tick difference is unsigned, so elapsed time stays right across a wrap of GetTickCount.
    // The do-while pumps at least once even for 0 ms, and each round waits at most 10 ms or until
    // input arrives.
    const DWORD start = GetTickCount();
    do {
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

std::size_t EditorNotices(const TBridgeHost& host)
{
    // The callers treat a change in this count as the bridge's answer and read the header fields
    // the bridge updated only after it.
    std::size_t n = 0;
    for (const auto& code : host.ReceivedCodes())
        n += code.first == kCodeEditorState ? 1 : 0;
    return n;
}

// Sends the editor request and waits, with the window working, for the
// bridge's answer.
void RequestEditor(TBridgeHost& host, bool open)
{
    // Counted before the code is posted, so an answer that arrives at once still changes the count
    // the loop waits on.
    const std::size_t before = EditorNotices(host);
    // The shared header carries the request (1 open, 0 close); it is written before the code that
    // tells the bridge to look at it.
    host.Channel().Header()->EditorRequest = open ? 1 : 0;
    host.PostCode(kCodeEditorState, 0);
    const DWORD start = GetTickCount();
    while (EditorNotices(host) == before) {
        if (!host.Connected())
            throw Exception("the bridge closed while the editor was being " + std::string(open ? "opened" : "closed"));
        // If the bridge stays silent, this throws once more than kAnswerMs (10000 ms) have passed,
        // checked about every 10 ms.
        if (GetTickCount() - start > kAnswerMs)
            throw Exception("the bridge did not answer the editor request");
        PumpFor(10);
    }
}

HWND HeaderWindow(const THeaderBlock& header)
{
    // The header holds the handle as an integer; 0 becomes a null HWND, which the callers read as
    // no editor window published.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(header.EditorWindow));
}

// The frame window whose client area is Width x Height.
void SizeFrame(HWND frame, int x, int y, int width, int height, bool show)
{
    // AdjustWindowRectEx grows the rectangle by the caption and borders of kFrameStyle, so a
    // client area of exactly width x height (say 400 x 300) gets the larger outer size
    // SetWindowPos needs.
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, kFrameStyle, FALSE, 0);
    SetWindowPos(frame, nullptr, x, y, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : 0));
}

// The screen area as drawn, read from the screen (under Wine a picture of a
// window itself comes back empty for windows drawn by another process).
TRgbaImage CaptureScreen(const RECT& area)
{
    TRgbaImage image;
    image.Width = area.right - area.left;
    image.Height = area.bottom - area.top;
    // Checked before any GDI object exists, so nothing needs freeing on this throw.
    if (image.Width <= 0 || image.Height <= 0)
        throw Exception("the editor has no area to take a picture of");
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.Width;
    info.bmiHeader.biHeight = -image.Height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The DIB section exposes the copied pixels directly through bits.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap != nullptr && memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, image.Width, image.Height, screen, area.left, area.top, SRCCOPY) != 0;
        // GdiFlush makes sure the BitBlt has finished before the bits are read.
        GdiFlush();
        if (copied) {
            const auto* bgrx = static_cast<const std::uint8_t*>(bits);
            image.Pixels.resize(static_cast<std::size_t>(image.Width) * image.Height * 4);
            // Each pixel is blue, green, red, unused; it becomes red, green, blue with alpha 255,
            // so 10,20,30,0 turns into 30,20,10,255. Rows of 32-bit pixels carry no padding, so
            // one flat loop covers the image.
            for (std::size_t i = 0; i < image.Pixels.size(); i += 4) {
                image.Pixels[i] = bgrx[i + 2];
                image.Pixels[i + 1] = bgrx[i + 1];
                image.Pixels[i + 2] = bgrx[i];
                image.Pixels[i + 3] = 255;
            }
        }
        SelectObject(memory, old);
    }
    // The bitmap, the memory DC and the screen DC are released before the failure is thrown, on
    // either path.
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied)
        throw Exception("the screen could not be read");
    return image;
}

void WritePicture(const std::string& path, const RECT& area)
{
    const TRgbaImage image = CaptureScreen(area);
    const std::vector<std::uint8_t> png = EncodePng(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // An empty result from EncodePng counts as a failed write as well.
    if (png.empty() || !out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size())))
        throw Exception("cannot write " + path);
    std::printf("Screenshot: %s (%d x %d)\n", path.c_str(), image.Width, image.Height);
}

// The frame, destroyed on every way out. [window thread]
class TFrame {
public:
    TFrame()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &FrameProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        wc.lpszClassName = kClassName;
        // The result is not checked: for a later frame the class already exists and
        // CreateWindowExW uses it.
        RegisterClassW(&wc);
        // The 320 x 200 size is only a start; SizeFrame sets the real one once the editor's size
        // is known.
        Window.Reset(CreateWindowExW(0, kClassName, L"pelorin-host: plugin editor", kFrameStyle, CW_USEDEFAULT,
                                     CW_USEDEFAULT, 320, 200, nullptr, nullptr, wc.hInstance, nullptr));
        if (!Window)
            throw Exception("the editor window could not be created");
    }
    HWND Get() const { return Window.Get(); }

private:
    TOwnedWindow Window;
};

// The bridge's editor window in our frame (or shown on its own), given back
// hidden and unparented on every way out.
class TShownEditor {
public:
    TShownEditor(HWND editor, HWND frame, bool embed) : Editor(editor), Embed(embed)
    {
        // The original style is kept so the destructor can give the bridge its window back
        // unchanged.
        Style = GetWindowLongPtrW(Editor, GWL_STYLE);
        if (Embed) {
            // A window needs WS_CHILD instead of WS_POPUP to live inside the frame's client area,
            // so the bits are swapped before SetParent.
            SetWindowLongPtrW(Editor, GWL_STYLE, (Style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_CHILD);
            SetParent(Editor, frame);
        }
    }
    ~TShownEditor()
    {
        // Hidden first, then unparented with its style restored, so the window is back at top
        // level before the frame, which RunEditor destroys after this object, goes away.
        ShowWindow(Editor, SW_HIDE);
        if (Embed) {
            SetParent(Editor, nullptr);
            SetWindowLongPtrW(Editor, GWL_STYLE, Style);
        }
    }
    // Not copyable, so the style is restored only once.
    TShownEditor(const TShownEditor&) = delete;
    TShownEditor& operator=(const TShownEditor&) = delete;

    void Place(int x, int y, int width, int height)
    {
        // Embedded, the coordinates are in the frame's client area and the z-order is kept; on its
        // own, the window goes topmost so nothing covers it on the screen that CaptureScreen
        // reads.
        SetWindowPos(Editor, Embed ? nullptr : HWND_TOPMOST, x, y, width, height,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE | (Embed ? SWP_NOZORDER : 0));
    }
    // Where it is drawn on the screen.
    RECT ScreenArea() const
    {
        RECT r{};
        GetClientRect(Editor, &r);
        // Both corners of the client rectangle, passed as two POINTs, are converted into screen
        // coordinates.
        MapWindowPoints(Editor, nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

private:
    HWND Editor;
    bool Embed;
    LONG_PTR Style = 0;
};

constexpr int kEditorX = 40, kEditorY = 40; // where an unembedded editor is shown

} // namespace

void RunEditor(TBridgeHost& host, const TEditorOptions& o) // [window thread]
{
    THeaderBlock& header = *host.Channel().Header();
    // Set before the open request so the flag is already in the header when the bridge handles it.
    header.HostFlags |= 1; // the plugin may resize its editor
    TFrame frame;
    // Reset because the flag is global and an earlier run may have left it set.
    gCloseRequested = false;

    RequestEditor(host, true);
    const HWND editor = HeaderWindow(header);
    // A null handle after the answer means the bridge opened no window; a requested screenshot
    // then cannot be taken and becomes an error.
    if (editor == nullptr) {
        std::printf("Editor: none (the plugin has no editor)\n");
        if (!o.Screenshot.empty())
            throw Exception("the plugin has no editor to take a picture of");
        return;
    }
    // The size the bridge published together with its answer.
    int width = static_cast<int>(header.EditorWidth), height = static_cast<int>(header.EditorHeight);
    DWORD pid = 0;
    GetWindowThreadProcessId(editor, &pid);
    {
        // Scoped so the editor is hidden and handed back before frame is destroyed at the end of
        // the function, also when an exception leaves the loop.
        TShownEditor shown(editor, frame.Get(), o.Embed);
        if (o.Embed) {
            shown.Place(0, 0, width, height);
            SizeFrame(frame.Get(), kEditorX, kEditorY, width, height, true);
            std::printf("Editor: window 0x%llX of process %lu (%d x %d), embedded in 0x%llX (%s)\n",
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(editor)),
                        static_cast<unsigned long>(pid), width, height,
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frame.Get())),
                        GetParent(editor) == frame.Get() ? "parent confirmed" : "NOT its parent");
        } else {
            shown.Place(kEditorX, kEditorY, width, height);
            // The frame goes 40 pixels to the right of the editor and stays 240 x 80, so it does
            // not cover the area the screenshot reads: a 500-wide editor at x 40 puts the frame at
            // x 580.
            SizeFrame(frame.Get(), kEditorX + width + 40, kEditorY, 240, 80, true);
            std::printf("Editor: window 0x%llX of process %lu (%d x %d), shown on its own\n",
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(editor)),
                        static_cast<unsigned long>(pid), width, height);
        }
        std::fflush(stdout);

        // Follow the plugin's size until the window closes or the time is up.
        std::size_t seen = EditorNotices(host);
        const DWORD start = GetTickCount();
        // Seconds <= 0 means no time limit; otherwise 2.5 seconds, for example, ends the loop
        // after 2500 ms.
        while (!gCloseRequested && (o.Seconds <= 0 || GetTickCount() - start < o.Seconds * 1000.0)) {
            if (!host.Connected())
                throw Exception("the bridge closed while the editor was open");
            PumpFor(20);
            const std::size_t now = EditorNotices(host);
            // Only a new kCodeEditorState code leads to reading the header; a notice with the same
            // size or without a published window is skipped.
            if (now == seen)
                continue;
            seen = now;
            const int w = static_cast<int>(header.EditorWidth), h = static_cast<int>(header.EditorHeight);
            if (HeaderWindow(header) == nullptr || (w == width && h == height))
                continue;
            width = w;
            height = h;
            if (o.Embed) {
                shown.Place(0, 0, width, height);
                // The frame is already visible, so it is only resized, not shown again.
                SizeFrame(frame.Get(), kEditorX, kEditorY, width, height, false);
            } else {
                shown.Place(kEditorX, kEditorY, width, height);
            }
            std::printf("Editor resized: %d x %d\n", width, height);
            std::fflush(stdout);
        }
        if (!o.Screenshot.empty()) {
            // A last 100 ms of pumping gives the editor time to finish drawing before the screen
            // is read.
            PumpFor(100);
            WritePicture(o.Screenshot, shown.ScreenArea());
        }
        // The close request goes out while shown still holds the window; its destructor then hides
        // and unparents it.
        RequestEditor(host, false);
    }
    // A non-zero EditorWindow after the close answer means the bridge still publishes a window.
    std::printf("Editor closed%s: window %s\n", gCloseRequested ? " with its window" : "",
                header.EditorWindow == 0 ? "released" : "STILL PUBLISHED");
    std::fflush(stdout);
}

TEditorProbe ProbeEditor(TBridgeHost& host, DWORD ms) // [calling thread]
{
    THeaderBlock& header = *host.Channel().Header();
    // The same open and close exchange as RunEditor but with no frame, so the editor stays
    // wherever the bridge puts it.
    header.HostFlags |= 1; // the plugin may resize its editor
    TEditorProbe probe;
    RequestEditor(host, true);
    const HWND editor = HeaderWindow(header);
    probe.Opened = editor != nullptr;
    probe.Width = static_cast<int>(header.EditorWidth);
    probe.Height = static_cast<int>(header.EditorHeight);
    if (!probe.Opened)
        return probe;
    // The wait pumps this thread's messages instead of sleeping.
    PumpFor(ms);
    RequestEditor(host, false);
    // Read after the close answer, so it reflects what the bridge published in reply.
    probe.Released = header.EditorWindow == 0;
    return probe;
}
