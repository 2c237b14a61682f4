#pragma once

// Overloaded lambdas for std::visit over the message records' variants.

namespace pollwick::server_detail {

template <class... F>
struct Cases : F... {
  using F::operator()...;
};
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace pollwick::server_detail
