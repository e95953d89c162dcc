// The least a COM object of ours needs: a reference count and
// QueryInterface over the interfaces it implements, named by their IID
// constants (mingw cannot link __uuidof of the WebView2 interfaces), and
// completion and event handlers made from a lambda. Header-only, and free of
// WebView2.h: the interfaces come in as template arguments.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orvel::shell::com {

// An interface of ours with its IID: ComObject<Interface<ICoreWebView2Foo, IID_ICoreWebView2Foo>>.
template <class I, const IID& iid>
struct Interface {
    using type = I;
    static const IID& id() { return iid; }
};

// Implements IUnknown for a class deriving from every `Is::type`; the first
// interface also stands for IUnknown. Deleted when the last reference goes.
template <class... Is>
class ComObject : public Is::type... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<typename First<Is...>::type*>(this);
        } else {
            ((*out == nullptr && IsEqualIID(riid, Is::id()) ? (*out = static_cast<typename Is::type*>(this)) : nullptr),
             ...);
        }
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    template <class F, class...>
    struct First {
        using type = typename F::type;
    };
    std::atomic<ULONG> references_{1};
};

// A handler interface (one Invoke method) answered by a function.
template <class I, const IID& iid, class... Args>
class Handler final : public ComObject<Interface<I, iid>> {
public:
    explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

private:
    std::function<HRESULT(Args...)> invoke_;
};

// Holds one reference and lets it go at the end of its scope.
template <class I>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    static Ref adopt(I* p) {
        Ref ref;
        ref.p_ = p;
        return ref;
    }
    Ref(const Ref& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter; releases what it held.
    I** put() {
        *this = Ref();
        return &p_;
    }

private:
    I* p_ = nullptr;
};

// A reference of its own to `p`.
template <class I>
Ref<I> retain(I* p) {
    if (p != nullptr) p->AddRef();
    return Ref<I>::adopt(p);
}

}  // namespace orvel::shell::com
