// Runs a function when the scope ends, whether it ends normally or by a Lua
// error (a C++ exception in this build), so flags set around a call into Lua
// are always put back.
#ifndef QV_API_LUA_SCOPEGUARD_H
#define QV_API_LUA_SCOPEGUARD_H

#include <utility>

namespace qvapi {

template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ~ScopeGuard() { f_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    F f_;
};

// Sets a variable for the scope and gives its old value back afterwards.
template <typename T>
class Restore {
public:
    Restore(T& var, T value) : var_(var), old_(var) { var_ = value; }
    ~Restore() { var_ = old_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& var_;
    T old_;
};

}  // namespace qvapi

#endif
