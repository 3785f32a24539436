#pragma once

#include <memory>
#include <memory_resource>
#include <utility>

namespace ambrel {

// An object made in an arena (a monotonic memory resource): letting it go runs its destructor
// (a base's, when virtual, for a derived object), and the arena gives the memory back all at
// once, when its owner releases it.
struct ArenaRelease {
    template <class T> void operator()(T* object) const { std::destroy_at(object); }
};
template <class T> using ArenaPtr = std::unique_ptr<T, ArenaRelease>;

template <class T, class... Args>
ArenaPtr<T> makeInArena(std::pmr::memory_resource& arena, Args&&... args) {
    std::pmr::polymorphic_allocator<> allocator(&arena);
    return ArenaPtr<T>(allocator.new_object<T>(std::forward<Args>(args)...));
}

} // namespace ambrel
