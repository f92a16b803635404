// LayerIndex: a layer number as a type of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plyra
{

/*!
 * A signed 32-bit layer number (negative for raft layers below the model).
 * Its own type so per-layer caches cannot be keyed by some other integer.
 */
struct LayerIndex
{
    int32_t value;

    LayerIndex() : value(0) {}
    LayerIndex(int32_t value) : value(value) {}

    LayerIndex& operator++()
    {
        ++value;
        return *this;
    }
    LayerIndex& operator--()
    {
        --value;
        return *this;
    }
    LayerIndex& operator+=(LayerIndex other)
    {
        value += other.value;
        return *this;
    }
    LayerIndex& operator-=(LayerIndex other)
    {
        value -= other.value;
        return *this;
    }

    friend LayerIndex operator+(LayerIndex a, LayerIndex b) { return LayerIndex(a.value + b.value); }
    friend LayerIndex operator-(LayerIndex a, LayerIndex b) { return LayerIndex(a.value - b.value); }
    friend bool operator==(LayerIndex a, LayerIndex b) { return a.value == b.value; }
    friend bool operator!=(LayerIndex a, LayerIndex b) { return a.value != b.value; }
    friend bool operator<(LayerIndex a, LayerIndex b) { return a.value < b.value; }
    friend bool operator<=(LayerIndex a, LayerIndex b) { return a.value <= b.value; }
    friend bool operator>(LayerIndex a, LayerIndex b) { return a.value > b.value; }
    friend bool operator>=(LayerIndex a, LayerIndex b) { return a.value >= b.value; }
};

} // namespace plyra

template<>
struct std::hash<plyra::LayerIndex>
{
    size_t operator()(plyra::LayerIndex layer) const noexcept { return std::hash<int32_t>()(layer.value); }
};
