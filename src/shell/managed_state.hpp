#pragma once
// Shared state objects registered once with the shell and looked up by their type. Each object
// sits behind its own mutex; holders lock it briefly and copy out what they need.

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>

namespace orbel::shell {

// A broken invariant inside the shell (a state object that was never registered, a window
// operation on a thread that may not do it). Not a message for the user: it ends the operation.
class ShellFault : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

template <class T>
class Managed {
  public:
    explicit Managed(T value) : value_(std::move(value)) {}
    Managed(const Managed&) = delete;
    Managed& operator=(const Managed&) = delete;

    class Guard {
      public:
        explicit Guard(Managed& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(*this); }

  private:
    std::mutex mutex_;
    T value_;
};

// Registry of the managed objects, keyed by type. Registration happens during setup; lookups
// happen on any thread afterwards.
class StateRegistry {
  public:
    // Registers `object` for T. A second registration for the same type is refused (false) and
    // the first object stays.
    template <class T>
    bool add(std::shared_ptr<Managed<T>> object) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    template <class T>
    std::shared_ptr<Managed<T>> find(const char* what) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end())
            throw ShellFault(std::string("state object was never registered: ") + what);
        return std::static_pointer_cast<Managed<T>>(it->second);
    }

    template <class T>
    bool contains() const {
        std::lock_guard lock(mutex_);
        return objects_.count(std::type_index(typeid(T))) != 0;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace orbel::shell
