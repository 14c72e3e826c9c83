// The Windows Imaging Component (WIC) as the readers and the PNG writer
// reach it: COM on the calling thread, interface pointers released when
// they go, the imaging factory, and WIC's failures in the tool's words.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <string>

#include "tool/platform/status.h"

// A COM interface pointer that is released when it goes.
template <typename Interface>
class Com {
public:
    Com() = default;
    ~Com() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    Interface** out() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

// COM on the calling thread, for as long as the object lives (a reader or a
// writer lives on one thread).
class ComThread {
public:
    ComThread() : started_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThread() {
        if (SUCCEEDED(started_)) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT started() const { return started_ == RPC_E_CHANGED_MODE ? S_OK : started_; }

private:
    HRESULT started_;
};

inline Status wicFailure(const std::string& what, HRESULT result) {
    if (result == E_OUTOFMEMORY) return Status::failure("not enough memory to " + what);
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return Status::failure("the Windows Imaging Component cannot " + what + " (error " + code + ")");
}

inline Status makeFactory(const ComThread& com, Com<IWICImagingFactory>& factory, const std::string& what) {
    HRESULT result = com.started();
    if (SUCCEEDED(result))
        result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()));
    if (FAILED(result)) return wicFailure(what, result);
    return Status::success();
}
