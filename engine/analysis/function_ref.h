// FunctionRef: a non-owning reference to a callable, for callbacks that must not allocate (the
// envelopes' sample readers). The referenced callable must outlive every call through it.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace kelmar::engine::analysis
{

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)>
{
public:
    // Implicit, as a function pointer would be. Plain functions are passed by pointer.
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             !std::is_function_v<std::remove_reference_t<F>> &&
             std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
    noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_(&invoke<std::remove_reference_t<F>>)
    {
    }

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    template <typename F>
    static R invoke(void* object, Args... args)
    {
        return (*static_cast<F*>(object))(std::forward<Args>(args)...);
    }

    void* object_;
    R (*call_)(void*, Args...);
};

} // namespace kelmar::engine::analysis
