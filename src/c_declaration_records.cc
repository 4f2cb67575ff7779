// The C declaration reader's structures, unions and enumerations.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "c_declaration_reader.h"
#include "c_scalar.h"
#include "c_words.h"

namespace c {

// Holds any int64_t or uint64_t value exactly, so ReadEnum can compare constants of either
// signedness and add one without wrapping; __extension__ lets pedantic builds accept the type.
__extension__ typedef __int128 Int128;

// Finds the type a tag stands for, or enters a new one. Callers share the one object, so when
// ReadStruct or ReadEnum later fills it in, earlier uses of the tag see the result. A new
// structure's empty field list means that its fields are not declared yet.
std::shared_ptr<Type> Reader::Tagged(std::string_view keyword,
                                     const std::string& tag, const Token& at) {
  bool is_enum = keyword == "enum";
  bool is_union = keyword == "union";
  auto known = names_->tags.find(tag);
  if (known != names_->tags.end()) {
    const Type& type = *known->second;
    // struct, union and enum tags share one namespace.
    if (type.is_enum != is_enum || (!is_enum && type.is_union != is_union)) {
      throw Error(Where(at) + "the tag " + tag + " names " +
                  (type.is_enum ? type.enum_name : type.name) + ", not " +
                  (is_enum ? "an enumeration" : std::string(Noun(is_union))));
    }
    // The table hands out pointers to const; the cast keeps the same shared object and only lets
    // the caller complete it.
    return std::const_pointer_cast<Type>(known->second);
  }
  std::shared_ptr<Type> type;
  if (is_enum) {
    // A copy of int's type, not the shared scalar itself, because ReadEnum later writes a name and
    // enumerators into it.
    type = std::make_shared<Type>(*ScalarType("int"));
    type->is_enum = true;
    type->enum_name = "enum " + tag;
  } else {
    type = std::make_shared<Type>();
    type->kind = Type::Kind::kStruct;
    type->is_union = is_union;
    type->name = std::string(keyword) + " " + tag;
    type->fields = std::make_shared<std::vector<Field>>();
    // A tagged structure can reach itself through its own fields, as a list node does, which makes
    // a loop of shared pointers. An untagged one cannot be named inside its own body, so
    // ReadStruct does not add it.
    names_->cycles->Add(type->fields);
  }
  names_->tags.emplace(tag, type);
  return type;
}

// Reads what follows struct or union: attributes, a tag, then perhaps a body. Fields are gathered
// in a local list and moved into the type last, after the checks that can throw, so a fault in the
// body leaves the type without fields.
TypeRef Reader::ReadStruct(bool is_union) {
  Nested nested(this, Peek());
  std::string_view keyword = is_union ? "union" : "struct";
  Attributes before;
  ReadAttributes(in_, this, &before);
  std::string tag;
  Token tag_at = Peek();
  if (Peek().kind == Token::Kind::kWord && !IsKeyword(Peek().text)) {
    tag = Take().text;
  }
  std::shared_ptr<Type> type;
  if (!tag.empty()) {
    type = Tagged(keyword, tag, tag_at);
    if (AttributesBeforeBody(*in_)) {
      throw Error(Where(Peek()) + "attributes go after " +
                  std::string(keyword) + " or after " +
                  std::string(is_union ? "the union's" : "the structure's") +
                  " closing brace, not after its tag");
    }
  }
  // Without a body this is a mere use of the tag, and the type is returned as it stands, its
  // fields perhaps still to come.
  if (!Is("{")) {
    if (type == nullptr) {
      Fail(Peek(), std::string(is_union ? "a union's" : "a structure's") +
                       " tag or its fields");
    }
    // These attributes belong to a definition, so they are refused on a mere use instead of being
    // dropped unnoticed.
    if (before.packed || before.align != 0) {
      Fail(Peek(), std::string(is_union ? "a union's" : "a structure's") +
                       " fields after its attributes");
    }
    return type;
  }
  const Token& open = Take();
  if (in_params_ > 0) {
    throw Error(Where(open) + std::string(Noun(is_union)) +
                " is declared before the prototype whose parameters use "
                "it, not in them");
  }
  bool restated = false;
  if (type == nullptr) {
    type = std::make_shared<Type>();
    type->kind = Type::Kind::kStruct;
    type->is_union = is_union;
    type->fields = std::make_shared<std::vector<Field>>();
  } else if (!type->fields->empty()) {
    // Fields present already mean an earlier definition; the new body is still read in full, to be
    // compared with it below.
    restated = true;
  }
  size_t pack = packing_.current();
  std::vector<Field> fields;
  std::string unusable;
  while (!TakeIf("}")) {
    FollowDirectives();
    ReadFields(&fields, &unusable);
  }
  Attributes after;
  ReadAttributes(in_, this, &after);
  if (restated) {
    // A text may restate what the session has, as headers included
    // twice do; not otherwise.
    if (!SameFields(*type->fields, fields) || type->pack != pack) {
      throw Error(Where(open) + type->name + " has its fields already");
    }
    return type;
  }
  // An empty list is also the mark of fields not declared, so a body without fields is given a
  // reason of its own.
  if (fields.empty()) {
    unusable = std::string(Noun(is_union)) + " without fields";
  }
  for (const Field& field : fields) {
    // One more than the deepest field: fields of depths 0 and 2 give 3. Shallow below then holds
    // the total to the nesting limit.
    type->depth = std::max(type->depth, field.type->depth + 1);
    // The first unusable field makes the whole unusable. A pointer does not, since its size is the
    // same whatever it points at.
    if (unusable.empty() && !field.type->unusable.empty() &&
        field.type->kind != Type::Kind::kPointer) {
      unusable = "its field " + field.name + ": " + field.type->unusable;
    }
  }
  Shallow(type, open);
  // Replaces a reason found among the fields; where both attribute lists have one, the leading
  // list's is named.
  if (!before.unfollowed.empty() || !after.unfollowed.empty()) {
    unusable =
        "attribute " +
        (before.unfollowed.empty() ? after.unfollowed : before.unfollowed) +
        " changes its layout, which this reader does not follow";
  }
  if (just_defined_ != nullptr) just_defined_->push_back(type);
  type->packed = before.packed || after.packed;
  type->align = std::max(before.align, after.align);
  type->pack = pack;
  type->unusable = unusable;
  // Every use of the structure sees its fields, those of the session's
  // names too: listed, so that a reading discarded can take them back.
  completed_->push_back(type->fields);
  *type->fields = std::move(fields);
  return type;
}

// Reads one member declaration with its declarators, up to the semicolon. A layout the reader
// cannot follow is no fault here: the first reason is kept in `unusable`, and later ones leave it
// alone.
void Reader::ReadFields(std::vector<Field>* fields, std::string* unusable) {
  // The assertion's condition is skipped, not evaluated.
  if (Is("_Static_assert") || Is("static_assert")) {
    Take();
    in_->SkipGroup();
    Expect(";");
    return;
  }
  if (TakeIf(";")) return;
  // Tested once a further member begins, so a stray semicolon or an assertion may still follow the
  // flexible array.
  if (!fields->empty() && IsFlexible(fields->back())) {
    Fail(Peek(), "a flexible array as the last field");
  }
  Specifiers specifiers;
  ReadSpecifiers(&specifiers, Context::kField);
  const TypeRef& base = specifiers.type;
  if (Is(";")) {
    Take();
    // An anonymous structure or union: its fields are the outer one's.
    if (base->kind == Type::Kind::kStruct && base->name.empty()) {
      fields->push_back({"", base, false, 0, specifiers.align});
    }
    return;
  }
  do {
    Field field;
    field.align = specifiers.align;
    Token at = Peek();
    // A colon straight after the type is an unnamed bit field, as in `int : 4`.
    if (Is(":")) {
      field.type = base;
    } else {
      Declarator declarator = ReadDeclarator(false);
      if (declarator.Name().empty()) Fail(declarator.at, "a field's name");
      field.name = declarator.Name();
      field.type = Shallow(declarator.Apply(base), declarator.at);
      if (field.type->kind == Type::Kind::kFunction ||
          field.type->kind == Type::Kind::kVoid) {
        Fail(declarator.at, "a field of a type with values");
      }
    }
    if (TakeIf(":")) ReadWidth(&field, at);
    // Copied for each declarator, so that in `short a, b __attribute__((aligned(4)))` the
    // alignment reaches b and not a.
    Attributes attributes = specifiers.attributes;
    ReadAttributes(in_, this, &attributes);
    field.type = WithMode(field.type, attributes.mode);
    field.align = std::max(field.align, attributes.align);
    // Packing a field whose alignment is 1 already changes nothing, so a packed char stays usable
    // where a packed int does not.
    if (attributes.packed && unusable->empty() && AlignOf(field.type, at) > 1 &&
        !field.is_bit_field) {
      *unusable = "field " + field.name +
                  " is packed alone, which this reader does not follow";
    }
    if (!attributes.unfollowed.empty() && unusable->empty()) {
      *unusable = "attribute " + attributes.unfollowed + " of field " +
                  field.name +
                  " changes its layout, which this reader does not follow";
    }
    if (field.type->is_va_list && unusable->empty()) {
      *unusable = "field " + field.name +
                  " is a va_list, whose layout this reader does not know";
    }
    // Asked before the move below, which empties `field`.
    bool flexible = IsFlexible(field);
    fields->push_back(std::move(field));
    if (flexible && Is(",")) Fail(Peek(), "a flexible array as the last field");
  } while (TakeIf(","));
  Expect(";");
}

bool Reader::IsFlexible(const Field& field) {
  return field.type->kind == Type::Kind::kArray && field.type->count == 0;
}

void Reader::ReadWidth(Field* field, const Token& at) {
  const Type& type = *field->type;
  // Zero stands for a type that is no integer, pointers and arrays included.
  size_t width = type.kind == Type::Kind::kScalar ? IntegerWidth(type.name) : 0;
  std::string which =
      field->name.empty() ? "a bit field" : "bit field " + field->name;
  if (width == 0) {
    throw Error(Where(at) + which + " is " + Described(type) +
                ", not an integer");
  }
  // ReadFields merges attribute alignments only after this call, so a value here came with the
  // specifiers.
  if (field->align != 0) {
    throw Error(Where(at) + "C allows no _Alignas on " + which);
  }
  Token first = Peek();
  std::optional<Integer> bits;
  // A fault inside the expression is dropped, so that `1 / 0` or an unknown name gets the same
  // message as a width out of range, placed at the expression's first token.
  try {
    bits = Evaluate(in_, this);
  } catch (const Error&) {
  }
  if (!bits || bits->negative() || bits->bits > width) {
    Fail(first,
         "a bit field's width, an integer from 0 to " + std::to_string(width));
  }
  if (bits->bits == 0 && !field->name.empty()) {
    throw Error(Where(first) + which +
                " has a width of 0, which only an unnamed bit field may "
                "have");
  }
  field->is_bit_field = true;
  field->bits = bits->bits;
}

// Reads an enumeration: each constant is defined as it is met, then the integer type is chosen
// from the range of values. A restatement must give the same constant names and type; differing
// values have been refused by DefineConstant before that.
TypeRef Reader::ReadEnum() {
  Attributes attributes;
  ReadAttributes(in_, this, &attributes);
  std::string tag;
  Token tag_at = Peek();
  if (Peek().kind == Token::Kind::kWord && !IsKeyword(Peek().text)) {
    tag = Take().text;
  }
  std::shared_ptr<Type> type;
  if (!tag.empty()) type = Tagged("enum", tag, tag_at);
  TypeRef fixed;  // enum e : T, where the compiler takes it.
  if (Is(":")) {
    Take();
    fixed = ReadTypeNameHere();
  }
  if (!Is("{")) {
    if (type == nullptr) Fail(Peek(), "an enumeration's tag or constants");
    return type;
  }
  Take();
  bool any_negative = false;
  Int128 low = 0, high = 0;
  Integer next = Integer::Int(0);
  std::vector<c::Constant> constants;
  while (!TakeIf("}")) {
    FollowDirectives();
    const Token& name = Take();
    if (name.kind != Token::Kind::kWord || IsKeyword(name.text)) {
      Fail(name, "an enumeration constant's name");
    }
    Attributes ignored;
    ReadAttributes(in_, this, &ignored);
    Integer value = next;
    if (TakeIf("=")) value = Evaluate(in_, this);
    // Signed values are sign-extended and unsigned ones zero-extended: 64 one bits are -1 if
    // signed and 2^64 - 1 if not.
    Int128 wide = value.is_signed
                      ? static_cast<Int128>(static_cast<int64_t>(value.bits))
                      : static_cast<Int128>(value.bits);
    // The first constant sets both ends, so the initial zeros do not count as values.
    if (constants.empty()) low = high = wide;
    low = std::min(low, wide);
    high = std::max(high, wide);
    any_negative |= wide < 0;
    // Each constant an int where it fits, as C has it.
    Integer constant = value;
    if (wide >= INT32_MIN && wide <= INT32_MAX) {
      constant = Integer::Int(static_cast<int64_t>(wide));
    }
    // Defined at once, so that later constants of the same list can use it.
    DefineConstant(std::string(name.text), constant, name);
    constants.push_back({std::string(name.text), constant});
    if (wide + 1 > static_cast<Int128>(UINT64_MAX)) {
      throw Error(Where(name) + "the enumeration's next value overflows");
    }
    // Past INT64_MAX the next value goes on as unsigned: after 2^63 - 1 comes 2^63.
    next = wide + 1 > INT64_MAX
               ? Integer{static_cast<uint64_t>(wide + 1), 64, false}
               : Integer{static_cast<uint64_t>(wide + 1), 64, true};
    if (!TakeIf(",")) {
      FollowDirectives();
      Expect("}");
      break;
    }
  }
  ReadAttributes(in_, this, &attributes);
  // GCC's type: int unless a constant passes it (no negative one and
  // one past INT_MAX: unsigned int), then the 64-bit ones.
  std::string name = "int";
  if (fixed != nullptr) {
    name = fixed->name;
  } else if (attributes.packed) {
    // The smallest type that holds the range: 0 to 300 gives unsigned short, -1 to 200 gives
    // short.
    name = any_negative ? (low >= INT8_MIN && high <= INT8_MAX ? "signed char"
                           : low >= INT16_MIN && high <= INT16_MAX ? "short"
                                                                   : "int")
                        : (high <= UINT8_MAX    ? "unsigned char"
                           : high <= UINT16_MAX ? "unsigned short"
                                                : "unsigned int");
  }
  if (fixed == nullptr) {
    // -1 together with 0x80000000 fits neither 32-bit type and becomes long; 0x80000000 without a
    // negative becomes unsigned int.
    if (low < INT32_MIN || high > UINT32_MAX ||
        (any_negative && high > INT32_MAX)) {
      name = any_negative || high <= INT64_MAX ? "long" : "unsigned long";
    } else if (!any_negative && high > INT32_MAX) {
      name = "unsigned int";
    }
  }
  if (type == nullptr) {
    type = std::make_shared<Type>(*ScalarType("int"));
    type->is_enum = true;
  }
  std::vector<std::string> enumerators;
  for (const c::Constant& constant : constants) {
    enumerators.push_back(constant.name);
  }
  if (!type->enumerators.empty()) {
    // A text may restate what the session has, as headers included
    // twice do; not otherwise.
    if (type->enumerators != enumerators || type->name != name) {
      throw Error(Where(tag_at) + type->enum_name +
                  " has its constants already");
    }
    // Returns ahead of the reporting below, so a restatement adds nothing to the reading.
    return type;
  }
  type->name = name;
  type->enumerators = std::move(enumerators);
  if (!tag.empty() && just_defined_ != nullptr) {
    just_defined_->push_back(type);
  }
  for (c::Constant& constant : constants) {
    out_.constants.push_back(std::move(constant));
    // The name is read from its new place, as `constant` has been moved from.
    reported_.insert(out_.constants.back().name);
  }
  return type;
}

// Repeating a constant with the same value and signedness is accepted. A different value is
// refused unless a macro has the name too, in which case the new value replaces the old.
void Reader::DefineConstant(const std::string& name, const Integer& value,
                            const Token& at) {
  auto known = names_->constants.find(name);
  if (known != names_->constants.end() && !macros_.Defines(name) &&
      (known->second.bits != value.bits ||
       known->second.is_signed != value.is_signed)) {
    throw Error(Where(at) + "the constant " + name + " is " +
                known->second.Text() + " already");
  }
  names_->constants[name] = value;
}

}  // namespace c
