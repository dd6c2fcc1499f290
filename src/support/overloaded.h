#pragma once

// One callable out of several lambdas, for std::visit over a variant:
//   std::visit(support::Overloaded{[](const A&) {...}, [](const B&) {...}}, value);

namespace halverd::support {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace halverd::support
