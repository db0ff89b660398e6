#include "messages/message_schema.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace drv::msg::schema {
namespace {

// What keeps `type`'s table from naming every member and presence flag of its struct, in
// declaration order; empty when it does. Walking the table's members and flags in order, each must
// start where the previous ended but for the padding its own alignment asks for, and the last must
// end where the struct does: a member the table forgets leaves a hole of its own size, one listed
// out of order steps backwards.
std::vector<std::string> coverageProblems(const TypeDesc& type, void* object, std::size_t size) {
  std::vector<std::string> problems;
  const auto at = [object](const void* p) {
    return static_cast<std::size_t>(static_cast<const char*>(p) - static_cast<const char*>(object));
  };
  std::size_t end = 0, alignment = 1;
  const auto next = [&](const std::string& name, std::size_t offset, std::size_t bytes, std::size_t align) {
    if (offset < end)
      problems.push_back(name + " is listed after a member declared behind it");
    else if (offset - end >= align)
      problems.push_back("a member declared before " + name + " is not listed");
    end = offset + bytes;
    alignment = std::max(alignment, align);
  };
  for (const Field& f : type.fields) {
    next(std::string(f.element), at(f.member(object)), f.bytes, f.alignment);
    if (f.flag) next(std::string(f.element) + "_Specified", at(f.flag(object)), 1, 1);
  }
  if (type.size != size) problems.push_back("the table's size is not the struct's");
  if (size < end || size - end >= alignment)
    problems.push_back("a member after the last listed one is not listed");
  return problems;
}

TEST(MessageSchema, EveryTableNamesEveryMemberOfItsStructInOrder) {
#define DRV_EXPECT_COVERED(T)                                                                       \
  {                                                                                                 \
    T object{};                                                                                     \
    EXPECT_EQ(coverageProblems(typeOf<T>(), &object, sizeof(T)), std::vector<std::string>{}) << #T; \
  }
  DRV_MSG_TYPES(DRV_EXPECT_COVERED)
#undef DRV_EXPECT_COVERED
}

// A struct and tables of it that forget a member, forget a flag or list two members out of order.
struct Sample {
  Text first;
  bool first_Specified = false;
  Int second = 0;
  bool second_Specified = false;
  Text third;
  bool third_Specified = false;
};

// A field of Sample: member M, flag F (nullptr: none).
template <auto M, auto F>
Field sampleField(std::string_view name) {
  using T = std::remove_reference_t<decltype(std::declval<Sample&>().*M)>;
  bool* (*flag)(void*) = nullptr;
  if constexpr (!std::is_same_v<decltype(F), std::nullptr_t>)
    flag = [](void* o) { return &(static_cast<Sample*>(o)->*F); };
  return Field{name,  Kind::Text, Occurs::Optional,
               false, nullptr,    [](void* o) -> void* { return &(static_cast<Sample*>(o)->*M); },
               flag,  sizeof(T),  alignof(T)};
}

TEST(MessageSchema, CoverageCheckFindsForgottenAndMisplacedMembers) {
  const Field first = sampleField<&Sample::first, &Sample::first_Specified>("first");
  const Field second = sampleField<&Sample::second, &Sample::second_Specified>("second");
  const Field third = sampleField<&Sample::third, &Sample::third_Specified>("third");
  const Field secondUnflagged = sampleField<&Sample::second, nullptr>("second");
  const struct Case {
    const char* what;
    std::vector<Field> fields;
    bool covered;
  } cases[] = {
      {"complete", {first, second, third}, true},
      {"a member forgotten", {first, third}, false},
      {"the last member forgotten", {first, second}, false},
      {"a flag forgotten", {first, secondUnflagged, third}, false},
      {"two members swapped", {first, third, second}, false},
  };
  for (const Case& c : cases) {
    const TypeDesc type{"Sample", c.fields, nullptr, nullptr,       nullptr,
                        nullptr,  nullptr,  nullptr, sizeof(Sample)};
    Sample object;
    EXPECT_EQ(coverageProblems(type, &object, sizeof(Sample)).empty(), c.covered) << c.what;
  }
}

}  // namespace
}  // namespace drv::msg::schema
