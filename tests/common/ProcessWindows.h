#pragma once
// Windows of another process as a test sees them from outside. [Windows only]

#include <windows.h>

#include <string>

struct TProcessWindowSearch {
    DWORD Pid;
    const wchar_t* Class;
    HWND Found;
};

inline BOOL CALLBACK MatchProcessWindow(HWND wnd, LPARAM param)
{
    auto* search = reinterpret_cast<TProcessWindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    wchar_t name[64] = {};
    GetClassNameW(wnd, name, 64);
    if (pid == search->Pid && IsWindowVisible(wnd) && std::wstring(name) == search->Class) {
        search->Found = wnd;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of process pid whose class is className
// ("#32770" a dialog, "#32768" a popup menu), or null.
inline HWND FindVisibleWindowOf(DWORD pid, const wchar_t* className)
{
    TProcessWindowSearch search{pid, className, nullptr};
    EnumWindows(&MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}
