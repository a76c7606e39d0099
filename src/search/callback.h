// Any callable handed to the engine's plain-function walks (a function
// pointer and a context, so that the walks themselves stay free of
// templates): Trampoline<Callable, Args...>::Call is the function, ContextOf
// the context.
#pragma once

#include <type_traits>

namespace torvane::detail {

template <typename Callable, typename... Args>
struct Trampoline {
    static void Call(Args... args, void* context) { (*static_cast<Callable*>(context))(args...); }
};

template <typename Callable>
void* ContextOf(Callable& callable)
{
    return const_cast<void*>(static_cast<const void*>(&callable));
}

} // namespace torvane::detail
