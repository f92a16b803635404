// LazyInitialization: a value computed by a stored function on first access.
#ifndef PLYRA_UTILS_LAZY_INITIALIZATION_H
#define PLYRA_UTILS_LAZY_INITIALIZATION_H

#include <functional>
#include <optional>
#include <utility>

namespace plyra
{

/*!
 * Holds a function (with its arguments bound) and calls it on the first
 * access; later accesses return the cached value. Not thread-safe: an object
 * that holds one is used by one thread at a time.
 */
template<typename T>
class LazyInitialization
{
public:
    explicit LazyInitialization(std::function<T()> compute) : compute(std::move(compute)) {}

    //! Whether the value has been computed.
    bool isComputed() const { return value.has_value(); }

    T& operator*()
    {
        if (! value)
        {
            value.emplace(compute());
        }
        return *value;
    }

    T* operator->() { return &**this; }

private:
    std::function<T()> compute;
    std::optional<T> value;
};

} // namespace plyra

#endif // PLYRA_UTILS_LAZY_INITIALIZATION_H
