#pragma once
// A shape shared between colliders by reference count. Readers share one
// copy; a writer calls make_mut, which clones the shape first when anyone
// else still holds it (copy on write), so an edit never shows through
// another collider.

#include <cstddef>
#include <memory>

namespace kelvo::geometry {

class Shape;

class SharedShape {
public:
  SharedShape() = default;
  explicit SharedShape(Shape shape);
  explicit SharedShape(std::shared_ptr<Shape> shape) : ptr_(std::move(shape)) {}

  bool is_null() const { return ptr_ == nullptr; }
  const Shape& operator*() const { return *ptr_; }
  const Shape* operator->() const { return ptr_.get(); }
  const Shape& get() const { return *ptr_; }
  // Mutable access, cloning first when the shape is shared.
  Shape& make_mut();
  long use_count() const { return ptr_.use_count(); }
  // Whether both hold the very same shape object.
  bool ptr_eq(const SharedShape& o) const { return ptr_ == o.ptr_; }

private:
  std::shared_ptr<Shape> ptr_;
};

}  // namespace kelvo::geometry
