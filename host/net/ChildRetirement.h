// A network service's destroyed children, kept until the service is out of their code. A
// completion signals an event whose notify may run at once, and the notify may destroy the
// child it belongs to before the service's loop around the completion goes on: a child
// destroyed while a walk is under way is taken out of service at once and freed when the
// outermost walk ends.
#pragma once

#include <memory>
#include <vector>

namespace kest::net {

template <class Child>
class ChildRetirement {
 public:
  // Open around every stretch of a service's code that signals completions of a child and
  // touches the child afterwards.
  class Walk {
   public:
    explicit Walk(ChildRetirement &Owner) : Owner_(Owner) { Owner_.Depth_++; }
    ~Walk() {
      if (--Owner_.Depth_ == 0) {
        Owner_.Retired_.clear();
      }
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

   private:
    ChildRetirement &Owner_;
  };

  // Keeps a child taken out of service; called inside a walk, it is freed when the walk ends.
  Child &Retire(std::unique_ptr<Child> Gone) {
    Retired_.push_back(std::move(Gone));
    return *Retired_.back();
  }

 private:
  unsigned Depth_ = 0;
  std::vector<std::unique_ptr<Child>> Retired_;
};

}  // namespace kest::net
