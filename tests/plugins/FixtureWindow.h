#pragma once
// What the test plugins' editor windows share: the module they are built
// into, the registration of their window class, and the GDI picture of a
// band over a left and a right half that the screenshot tests look for.
// [Windows only; the thread that opens the editor]

#include <windows.h>

// The test module this code is linked into (each module has its own copy).
inline HINSTANCE FixtureModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&FixtureModule), &module);
    return module;
}

// Registers a window class of the module; a class that is registered
// already stays as it is.
inline void RegisterFixtureClass(const wchar_t* name, WNDPROC proc, UINT style, HCURSOR cursor = nullptr)
{
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = FixtureModule();
    wc.hCursor = cursor;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
}

// Paints a window for WM_PAINT: a band of colour top, band pixels high,
// over a left and a right half of their own colours.
inline void PaintBandOverHalves(HWND wnd, int band, COLORREF top, COLORREF left, COLORREF right)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT client;
    GetClientRect(wnd, &client);
    const auto fill = [dc](LONG l, LONG t, LONG r, LONG b, COLORREF color) {
        const RECT rect{l, t, r, b};
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
    };
    fill(0, 0, client.right, band, top);
    fill(0, band, client.right / 2, client.bottom, left);
    fill(client.right / 2, band, client.right, client.bottom, right);
    EndPaint(wnd, &ps);
}
