#pragma once
// Every export runs its body through guarded(): nothing may throw across the C interface, and an
// allocation failure becomes the export's failure result.
#include <exception>

namespace ks740 {

template <typename Result, typename Body>
Result guarded(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace ks740
