// The C declaration reader's declarators and parameter lists.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "c_declaration_reader.h"
#include "c_scalar.h"
#include "c_words.h"

namespace c {

// With a null `is_const` qualifiers are taken and forgotten. Attributes are read in full, so a
// malformed one still throws, but what they say is dropped.
void Reader::SkipDeclaratorWords(bool* is_const) {
  for (;;) {
    if (AtAttribute(*in_)) {
      Attributes ignored;
      ReadAttributes(in_, this, &ignored);
    } else if (Peek().kind == Token::Kind::kWord && IsQualifier(Peek().text)) {
      if (is_const != nullptr) *is_const |= IsConst(Peek().text);
      Take();
    } else {
      return;
    }
  }
}

// In `(*f)(int)` the first "(" opens a declarator, in `(int)` a parameter list. A typedef's name
// counts as a type, so `(size_t)` is a list, while `(f)` with f no type is a declarator; "()" is a
// list.
bool Reader::AtInnerDeclarator() const {
  if (!Is("(")) return false;
  const Token& next = Peek(1);
  if (Is("*", 1) || Is("^", 1) || Is("(", 1) || Is("[", 1) ||
      AtAttribute(*in_, 1)) {
    return true;
  }
  return next.kind == Token::Kind::kWord && !IsTypeName(next.text) &&
         !IsKeyword(next.text) && !IsQualifier(next.text);
}

Declarator Reader::ReadDeclarator(bool abstract) {
  // Counts this call until it returns or throws, which bounds the recursion through inner
  // declarators and parameters.
  Nested nested(this, Peek());
  Declarator declarator;
  declarator.at = Peek();
  SkipDeclaratorWords(nullptr);
  while (Is("*") || Is("^")) {
    Declarator::Pointer pointer;
    pointer.is_block = Take().text == "^";
    SkipDeclaratorWords(&pointer.is_const);
    declarator.pointers.push_back(pointer);
    // Pointers are read in a loop, which Nested does not count, so their number is bounded here.
    if (declarator.pointers.size() > kMaxNesting) FailNesting(declarator.at);
  }
  if (AtInnerDeclarator()) {
    Take();
    // For `int (*f)(char)` the inner declarator holds the pointer and the name, and the outer one
    // the suffix `(char)`. Apply makes the function first and then the pointer to it.
    declarator.inner = std::make_shared<Declarator>(ReadDeclarator(abstract));
    SkipDeclaratorWords(nullptr);
    Expect(")");
  } else if (Peek().kind == Token::Kind::kWord && !IsKeyword(Peek().text) &&
             !IsQualifier(Peek().text)) {
    // A type's name after the specifiers, which hold the type already, is
    // the declarator's own (`int f(int free_func)` with free_func a
    // typedef), as in C.
    declarator.name = Take().text;
  } else if (!abstract) {
    Fail(Peek(), "a name");
  }
  for (;;) {
    if (TakeIf("[")) {
      Declarator::Suffix array;
      // `[static 4]` and `[const 4]` in a parameter say nothing of the type's size beyond the 4.
      while (Peek().kind == Token::Kind::kWord &&
             (IsQualifier(Peek().text) || Is("static"))) {
        Take();
      }
      // `[*]` is read like `[]`: the count stays 0.
      if (Is("*") && Is("]", 1)) Take();
      if (!Is("]")) array.count = ReadArraySize();
      Expect("]");
      declarator.suffixes.push_back(std::move(array));
      if (declarator.suffixes.size() > kMaxNesting) {
        FailNesting(declarator.at);
      }
    } else if (TakeIf("(")) {
      Declarator::Suffix function;
      function.is_function = true;
      ++in_params_;
      ReadParams(&function);
      --in_params_;
      declarator.suffixes.push_back(std::move(function));
      if (declarator.suffixes.size() > kMaxNesting) {
        FailNesting(declarator.at);
      }
    } else {
      break;
    }
  }
  return declarator;
}

// A count past the limit comes back as kMaxElements + 1, 1048577, so that Apply marks the array
// unusable and the rest of the text can still be read.
size_t Reader::ReadArraySize() {
  Token first = Peek();
  std::optional<Integer> count;
  try {
    count = Evaluate(in_, this);
  } catch (const Error& e) {
    throw Error(e.message() + " (in an array size)");
  }
  if (count->negative()) {
    Fail(first, "an array size, an integer from 0 up");
  }
  // Arrays of no elements are GCC's: an array as a flexible one is.
  return count->bits > kMaxElements ? kMaxElements + 1 : count->bits;
}

void Reader::ReadParams(Declarator::Suffix* function) {
  // Both tokens are needed: `(void)` has no parameters, while `(void *p)` goes on to the loop.
  if (Is("void") && Is(")", 1)) {
    Take();
    Take();
    return;
  }
  if (TakeIf(")")) return;  // Unspecified in C: taken as none.
  do {
    if (TakeIf("...")) {
      if (function->params.empty()) Fail(Peek(), "a fixed parameter first");
      function->variadic = true;
      // Leaves the loop, so that only ")" may follow the "...".
      break;
    }
    if (!AtSpecifiers()) Fail(Peek(), "a type");
    Param param;
    Specifiers specifiers;
    ReadSpecifiers(&specifiers, Context::kParam);
    param.annotation = specifiers.annotation;
    param.reads = std::move(specifiers.reads);
    param.reads_count = specifiers.reads_count;
    Declarator declarator = ReadDeclarator(true);
    SkipDeclaratorWords(nullptr);
    param.name = declarator.Name();
    param.type = Shallow(declarator.Apply(specifiers.type), declarator.at);
    // Tested once the declarator is applied, so `void *p` passes and a plain `void` among other
    // parameters does not.
    if (param.type->kind == Type::Kind::kVoid)
      Fail(declarator.at, "a type with values");
    if (param.type->kind == Type::Kind::kFunction) {
      // A function as a parameter is a pointer to it, as in C.
      param.type = Shallow(PointerTo(param.type, false), declarator.at);
    }
    if (!specifiers.attributes.unfollowed.empty()) {
      // A copy is marked, since the type may be shared with a typedef or other parameters that
      // have no such attribute.
      auto marked = std::make_shared<Type>(*param.type);
      marked->unusable = "attribute " + specifiers.attributes.unfollowed +
                         " changes how it is passed, which this reader "
                         "does not follow";
      param.type = marked;
    }
    function->params.push_back(std::move(param));
  } while (TakeIf(","));
  Expect(")");
}

}  // namespace c
