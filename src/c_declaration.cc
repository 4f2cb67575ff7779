#include "c_declaration.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "c_attribute.h"
#include "c_declared.h"
#include "c_directive.h"
#include "c_macros.h"
#include "c_scalar.h"
#include "c_token.h"
#include "c_type.h"
#include "c_words.h"
#include "error.h"

namespace c {
namespace {

__extension__ typedef __int128 Int128;

// The alignment of a pointer, of any type.
constexpr size_t kPointerAlignment = alignof(void*);

// Arrays of a call's values hold at most this many elements.
constexpr size_t kMaxElements = size_t{1} << 20;

// "a structure" or "a union", as messages name one.
std::string_view Noun(bool is_union) {
  return is_union ? "a union" : "a structure";
}

// What a declarator adds to the type before it: pointers, then suffixes
// (arrays and parameter lists, the rightmost nearest the base), then what a
// parenthesised declarator inside it adds.
struct Declarator {
  std::string name;
  Token at;  // Where it begins, for messages.
  struct Pointer {
    bool is_const = false;
    bool is_block = false;  // ^, Apple's blocks.
  };
  std::vector<Pointer> pointers;
  struct Suffix {
    bool is_function = false;
    size_t count = 0;
    std::vector<Param> params;
    bool variadic = false;
  };
  std::vector<Suffix> suffixes;
  std::shared_ptr<Declarator> inner;

  TypeRef Apply(TypeRef type) const {
    for (const Pointer& pointer : pointers) {
      auto made = std::make_shared<Type>(*PointerTo(type, pointer.is_const));
      if (pointer.is_block) {
        made->unusable = "a block (^), which has no call meaning here";
      }
      type = made;
    }
    for (auto s = suffixes.rbegin(); s != suffixes.rend(); ++s) {
      auto made = std::make_shared<Type>();
      made->kind = s->is_function ? Type::Kind::kFunction : Type::Kind::kArray;
      made->depth = type->depth + 1;
      for (const Param& param : s->params) {
        made->depth = std::max(made->depth, param.type->depth + 1);
      }
      made->target = type;
      made->count = s->count;
      made->params = s->params;
      made->variadic = s->variadic;
      if (!s->is_function && s->count > kMaxElements) {
        made->unusable = "an array of " + std::to_string(s->count) +
                         " elements, more than " + std::to_string(kMaxElements);
      }
      type = made;
    }
    return inner != nullptr ? inner->Apply(type) : type;
  }
  const std::string& Name() const {
    return inner != nullptr ? inner->Name() : name;
  }
};

// A declaration's specifiers: its base type and what else they say.
struct Specifiers {
  TypeRef type;
  bool is_typedef = false;
  bool is_static = false;
  bool is_inline = false;
  Annotation annotation = Annotation::kNone;
  size_t align = 0;  // _Alignas's, the largest.
  Attributes attributes;
};

// Where specifiers are read, which decides what they may hold.
enum class Context { kDeclaration, kField, kParam, kTypeName };

class Reader : public ExpressionContext {
 public:
  Reader(std::string_view text, Names* names, Completed* completed,
         Layouts* layouts)
      : own_(text),
        in_(&own_),
        names_(names),
        completed_(completed),
        layouts_(layouts) {}

  Reading ReadAll() {
    for (;;) {
      FollowDirectives();
      if (Peek().kind == Token::Kind::kEnd) break;
      ReadExternal();
    }
    FollowDirectives();
    declared_.Finish();
    ReportMacros();
    return std::move(out_);
  }

  // ExpressionContext.
  std::optional<Integer> Constant(std::string_view name) override {
    // A macro stands for its body, as C expands it before all else.
    bool found = false;
    std::optional<Integer> value = macros_.Value(
        name, this, [this](std::string_view word) { return KnownWord(word); },
        &found);
    if (found) return value;
    auto known = names_->constants.find(name);
    if (known != names_->constants.end()) return known->second;
    return std::nullopt;
  }
  bool AtTypeName(const Tokens& in, size_t ahead) override {
    const Token& token = in.Peek(ahead);
    if (token.kind != Token::Kind::kWord) return false;
    std::string_view word = token.text;
    return IsQualifier(word) || IsTypeName(word) || word == "enum" ||
           word == "__extension__" || word == "__typeof__" ||
           word == "typeof" || word == "__typeof";
  }
  TypeFacts ReadTypeName(Tokens* in) override {
    Tokens* was = in_;
    in_ = in;
    Token at = Peek();
    TypeRef type = ReadTypeNameHere();
    in_ = was;
    TypeFacts facts;
    const Type& t = *type;
    if (!t.unusable.empty()) throw Error(Where(at) + t.unusable);
    facts.size = SizeOf(type, at);
    facts.align = AlignOf(type, at);
    if (t.kind == Type::Kind::kScalar) {
      facts.width = static_cast<unsigned>(IntegerWidth(t.name));
      facts.is_signed = IsSignedInteger(t.name);
    }
    return facts;
  }

 private:
  const Token& Peek(size_t ahead = 0) const { return in_->Peek(ahead); }
  const Token& Take() { return in_->Take(); }
  bool Is(std::string_view text, size_t ahead = 0) const {
    return in_->Is(text, ahead);
  }
  bool TakeIf(std::string_view text) { return in_->TakeIf(text); }
  void Expect(std::string_view text) { in_->Expect(text); }
  [[noreturn]] static void Fail(const Token& at, std::string_view expected) {
    Tokens::Fail(at, expected);
  }

  [[noreturn]] static void FailNesting(const Token& at) {
    throw Error(Where(at) + "declarations nest deeper than " +
                std::to_string(kMaxNesting) + " levels");
  }
  // `type`, made by the declarator at `at`, unless it nests too deep.
  static TypeRef Shallow(TypeRef type, const Token& at) {
    if (type->depth > kMaxNesting) FailNesting(at);
    return type;
  }
  // A declarator or a structure read inside another: refused past
  // kMaxNesting, so that reading it cannot exhaust the stack.
  class Nested {
   public:
    Nested(Reader* reader, const Token& at) : reader_(reader) {
      if (++reader_->nesting_ > kMaxNesting) FailNesting(at);
    }
    ~Nested() { --reader_->nesting_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Reader* reader_;
  };

  // The preprocessor lines passed, followed in turn.
  void FollowDirectives() {
    if (in_ != &own_) return;
    while (const Directive* directive = own_.NextDirective()) {
      DirectiveLine line = ReadDirective(*directive);
      switch (line.kind) {
        case DirectiveLine::Kind::kLineMarker:
          // The compiler's own lines (<built-in>, <command-line> and what
          // they include, stdc-predef.h) until the main file's again.
          if (line.name == "<built-in>" || line.name == "<command-line>") {
            builtin_ = true;
          } else if (main_file_.empty() || line.name == main_file_) {
            // The main file: cc names it first, before its own lines.
            main_file_ = line.name;
            builtin_ = false;
          }
          break;
        case DirectiveLine::Kind::kPack:
          packing_.Follow(line, directive->line);
          break;
        case DirectiveLine::Kind::kDefine:
          macros_.Define(line.name, line.body, !builtin_);
          break;
        case DirectiveLine::Kind::kFunctionMacro:
        case DirectiveLine::Kind::kUndef:
          macros_.Undefine(line.name);
          names_->constants.erase(line.name);
          break;
        case DirectiveLine::Kind::kNone:
          break;
      }
    }
  }

  // Whether a word may stand in a macro's constant body: a constant's
  // name, a type's or a qualifier's.
  bool KnownWord(std::string_view word) const {
    return names_->constants.count(word) != 0 || IsTypeName(word) ||
           IsQualifier(word);
  }

  // The text's macros that are constants, reported and kept in order.
  void ReportMacros() {
    auto known = [this](std::string_view word) { return KnownWord(word); };
    for (auto& [name, value] : macros_.Constants(this, known)) {
      auto before = names_->constants.find(name);
      bool same = before != names_->constants.end() &&
                  before->second.bits == value.bits &&
                  before->second.is_signed == value.is_signed;
      names_->constants[name] = value;
      if (!same || !reported_.count(name)) {
        out_.constants.push_back({name, value});
        reported_.insert(name);
      }
    }
  }

  bool IsTypeName(std::string_view word) const {
    if (IsScalarWord(word) || word == "struct" || word == "union" ||
        word == "enum") {
      return true;
    }
    return !HeaderTypeName(word).empty() || !BuiltinTypeName(word).empty() ||
           names_->typedefs.count(word) != 0;
  }
  // Whether the next token begins a parameter's or a field's type.
  bool AtSpecifiers() const {
    const Token& token = Peek();
    if (token.kind != Token::Kind::kWord) return false;
    std::string_view w = token.text;
    return IsQualifier(w) || IsTypeName(w) || IsStorageWord(w) || w == "_In_" ||
           w == "_Out_" || w == "_Inout_" || w == "_Alignas" ||
           w == "alignas" || w == "__attribute__" || w == "__attribute" ||
           w == "__typeof__" || w == "typeof" || w == "__typeof";
  }

  // A scalar of the program's `name`, or of a compiler's type word with no
  // type here ("!why"), or a va_list.
  static TypeRef BuiltinType(std::string_view name, std::string_view word) {
    if (name == "va_list") {
      auto type = std::make_shared<Type>(*PointerTo(VoidType(), false));
      type->is_va_list = true;
      return type;
    }
    if (name[0] == '!') {
      auto type = std::make_shared<Type>(*ScalarType(std::string(word)));
      type->unusable = std::string(name.substr(1));
      return type;
    }
    return ScalarType(std::string(name));
  }

  // Qualifiers, storage, annotations, attributes and one type: the base of
  // a declaration.
  void ReadSpecifiers(Specifiers* read, Context context) {
    bool is_const = false;
    TypeRef base;
    std::vector<std::string_view> words;  // Of a scalar type.
    Token first = Peek();
    for (;;) {
      const Token& token = Peek();
      if (token.kind != Token::Kind::kWord) break;
      std::string_view word = token.text;
      if (IsQualifier(word)) {
        is_const |= IsConst(word);
        if (word == "_Atomic" && Is("(", 1)) {
          read->attributes.unfollowed = "_Atomic";
        }
      } else if (IsStorageWord(word)) {
        read->is_static |= word == "static";
        read->is_inline |=
            word == "inline" || word == "__inline" || word == "__inline__";
      } else if (word == "typedef" && context == Context::kDeclaration) {
        read->is_typedef = true;
      } else if (word == "_In_" || word == "_Out_" || word == "_Inout_") {
        read->annotation = word == "_In_"    ? Annotation::kIn
                           : word == "_Out_" ? Annotation::kOut
                                             : Annotation::kNone;
      } else if (word == "_Alignas" || word == "alignas") {
        if (context != Context::kField) {
          throw Error(Where(token) + std::string(word) +
                      " aligns a structure's field, and nothing else here");
        }
        Take();
        read->align = std::max(read->align, ReadAlignas());
        continue;
      } else if (word == "__attribute__" || word == "__attribute") {
        ReadAttributes(in_, this, &read->attributes);
        continue;
      } else if (base == nullptr && words.empty() &&
                 (word == "struct" || word == "union")) {
        Take();
        base = ReadStruct(word == "union");
        continue;
      } else if (base == nullptr && words.empty() && word == "enum") {
        Take();
        base = ReadEnum();
        continue;
      } else if (base == nullptr && words.empty() &&
                 (word == "__typeof__" || word == "typeof" ||
                  word == "__typeof")) {
        Take();
        base = ReadTypeof();
        continue;
      } else if (base == nullptr &&
                 (word == "__signed__" || word == "__signed")) {
        words.push_back("signed");
      } else if (base == nullptr && IsScalarWord(word)) {
        words.push_back(word);
      } else if (base == nullptr && words.empty() && IsTypeName(word)) {
        std::string_view header = HeaderTypeName(word);
        std::string_view builtin = BuiltinTypeName(word);
        base = !header.empty()    ? ScalarType(std::string(header))
               : !builtin.empty() ? BuiltinType(builtin, word)
                                  : names_->typedefs.find(word)->second;
      } else {
        break;
      }
      Take();
    }
    if (!words.empty()) {
      std::string name = ScalarOf(words, first);
      base = name == "void" ? VoidType() : ScalarType(std::move(name));
    }
    if (base == nullptr) Fail(Peek(), "a type");
    read->type = WithConst(base, is_const);
  }

  // After __typeof__: "(", a type name, ")" (of an expression, no type).
  TypeRef ReadTypeof() {
    Token at = Peek();
    if (!Is("(")) Fail(at, "\"(\"");
    if (AtTypeName(*in_, 1)) {
      Take();
      TypeRef type = ReadTypeNameHere();
      Expect(")");
      return type;
    }
    in_->SkipGroup();
    auto type = std::make_shared<Type>(*ScalarType("int"));
    type->unusable =
        "the type of an expression (__typeof__), which this "
        "reader does not work out";
    return type;
  }

  // A type name alone: specifiers and an abstract declarator.
  TypeRef ReadTypeNameHere() {
    Token at = Peek();
    Specifiers specifiers;
    ReadSpecifiers(&specifiers, Context::kTypeName);
    Declarator declarator = ReadDeclarator(true);
    if (!declarator.Name().empty()) Fail(declarator.at, "a type alone");
    return Shallow(declarator.Apply(specifiers.type), at);
  }

  // After "_Alignas": "(", an alignment or a type, ")"; the alignment.
  size_t ReadAlignas() {
    Expect("(");
    size_t align = 0;
    if (AtTypeName(*in_, 0)) {
      Token at = Peek();
      TypeRef type = ReadTypeNameHere();
      if (type->kind == Type::Kind::kStruct) {
        throw Error(Where(at) + "_Alignas takes " +
                    std::string(Noun(type->is_union)) +
                    "'s alignment as a number, not its type");
      }
      align = AlignOf(type, at);
      if (align == 0) {
        throw Error(Where(at) + "_Alignas takes a type with values");
      }
    } else if (Peek().kind == Token::Kind::kNumber || Is("(") ||
               Peek().kind == Token::Kind::kWord) {
      if (Peek().kind == Token::Kind::kWord && !Constant(Peek().text)) {
        Fail(Peek(), "an alignment or a type");
      }
      align = ReadAlignment(in_, this);
    } else {
      Fail(Peek(), "an alignment or a type");
    }
    Expect(")");
    return align;
  }

  // The size of a value of `type`, written at `at`.
  size_t SizeOf(const TypeRef& type, const Token& at) {
    switch (type->kind) {
      case Type::Kind::kScalar:
        return ScalarSize(type->name);
      case Type::Kind::kPointer:
        return sizeof(void*);
      case Type::Kind::kArray:
        return type->count * SizeOf(type->target, at);
      case Type::Kind::kStruct:
        return LayoutOf(type, at).first;
      default:
        throw Error(Where(at) + "sizeof takes a type with values");
    }
  }

  // The alignment of a value of `type`, written at `at`; 0 for void and
  // functions.
  size_t AlignOf(const TypeRef& type, const Token& at) {
    switch (type->kind) {
      case Type::Kind::kScalar:
        return ScalarAlignment(type->name);
      case Type::Kind::kPointer:
        return kPointerAlignment;
      case Type::Kind::kArray:
        return AlignOf(type->target, at);
      case Type::Kind::kStruct:
        return LayoutOf(type, at).second;
      default:
        return 0;
    }
  }

  std::pair<size_t, size_t> LayoutOf(const TypeRef& record, const Token& at) {
    if (!record->is_complete_struct()) {
      throw Error(Where(at) + record->name +
                  " has no size: its fields are not declared");
    }
    if (!record->unusable.empty()) throw Error(Where(at) + record->unusable);
    if (layouts_ == nullptr) {
      throw Error(Where(at) + "the size of " + record->name +
                  " is not known here");
    }
    return layouts_->Of(record);
  }

  // The tag `tag` of a struct, union or enum (`keyword`), found or made.
  std::shared_ptr<Type> Tagged(std::string_view keyword, const std::string& tag,
                               const Token& at) {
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
      return std::const_pointer_cast<Type>(known->second);
    }
    std::shared_ptr<Type> type;
    if (is_enum) {
      type = std::make_shared<Type>(*ScalarType("int"));
      type->is_enum = true;
      type->enum_name = "enum " + tag;
    } else {
      type = std::make_shared<Type>();
      type->kind = Type::Kind::kStruct;
      type->is_union = is_union;
      type->name = std::string(keyword) + " " + tag;
      type->fields = std::make_shared<std::vector<Field>>();
    }
    names_->tags.emplace(tag, type);
    return type;
  }

  // After "struct" or "union": attributes, a tag, fields and attributes,
  // of which a tag or fields.
  TypeRef ReadStruct(bool is_union) {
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
    if (!Is("{")) {
      if (type == nullptr) {
        Fail(Peek(), std::string(is_union ? "a union's" : "a structure's") +
                         " tag or its fields");
      }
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
    if (fields.empty()) {
      unusable = std::string(Noun(is_union)) + " without fields";
    }
    for (const Field& field : fields) {
      type->depth = std::max(type->depth, field.type->depth + 1);
      if (unusable.empty() && !field.type->unusable.empty() &&
          field.type->kind != Type::Kind::kPointer) {
        unusable = "its field " + field.name + ": " + field.type->unusable;
      }
    }
    Shallow(type, open);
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

  // One line of a structure's fields, to its ";": their type, then each
  // field's declarator (none for an unnamed bit field or an anonymous
  // member), bit width and attributes. Sets `unusable` for a field whose
  // layout the reader does not follow.
  void ReadFields(std::vector<Field>* fields, std::string* unusable) {
    if (Is("_Static_assert") || Is("static_assert")) {
      Take();
      in_->SkipGroup();
      Expect(";");
      return;
    }
    if (TakeIf(";")) return;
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
      Attributes attributes = specifiers.attributes;
      ReadAttributes(in_, this, &attributes);
      field.type = WithMode(field.type, attributes.mode);
      field.align = std::max(field.align, attributes.align);
      if (attributes.packed && unusable->empty() &&
          AlignOf(field.type, at) > 1 && !field.is_bit_field) {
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
      bool flexible = IsFlexible(field);
      fields->push_back(std::move(field));
      if (flexible && Is(","))
        Fail(Peek(), "a flexible array as the last field");
    } while (TakeIf(","));
    Expect(";");
  }

  static bool IsFlexible(const Field& field) {
    return field.type->kind == Type::Kind::kArray && field.type->count == 0;
  }

  // After a bit field's ":": its width, from 0 to its integer type's; a
  // field declared at `at`.
  void ReadWidth(Field* field, const Token& at) {
    const Type& type = *field->type;
    size_t width =
        type.kind == Type::Kind::kScalar ? IntegerWidth(type.name) : 0;
    std::string which =
        field->name.empty() ? "a bit field" : "bit field " + field->name;
    if (width == 0) {
      throw Error(Where(at) + which + " is " + Described(type) +
                  ", not an integer");
    }
    if (field->align != 0) {
      throw Error(Where(at) + "C allows no _Alignas on " + which);
    }
    Token first = Peek();
    std::optional<Integer> bits;
    try {
      bits = Evaluate(in_, this);
    } catch (const Error&) {
    }
    if (!bits || bits->negative() || bits->bits > width) {
      Fail(first, "a bit field's width, an integer from 0 to " +
                      std::to_string(width));
    }
    if (bits->bits == 0 && !field->name.empty()) {
      throw Error(Where(first) + which +
                  " has a width of 0, which only an unnamed bit field may "
                  "have");
    }
    field->is_bit_field = true;
    field->bits = bits->bits;
  }

  // After "enum": attributes, a tag, constants and attributes, of which a
  // tag or constants; the enumeration's integer type, as GCC makes it.
  TypeRef ReadEnum() {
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
      Int128 wide = value.is_signed
                        ? static_cast<Int128>(static_cast<int64_t>(value.bits))
                        : static_cast<Int128>(value.bits);
      if (constants.empty()) low = high = wide;
      low = std::min(low, wide);
      high = std::max(high, wide);
      any_negative |= wide < 0;
      // Each constant an int where it fits, as C has it.
      Integer constant = value;
      if (wide >= INT32_MIN && wide <= INT32_MAX) {
        constant = Integer::Int(static_cast<int64_t>(wide));
      }
      DefineConstant(std::string(name.text), constant, name);
      constants.push_back({std::string(name.text), constant});
      if (wide + 1 > static_cast<Int128>(UINT64_MAX)) {
        throw Error(Where(name) + "the enumeration's next value overflows");
      }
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
      name = any_negative ? (low >= INT8_MIN && high <= INT8_MAX ? "signed char"
                             : low >= INT16_MIN && high <= INT16_MAX ? "short"
                                                                     : "int")
                          : (high <= UINT8_MAX    ? "unsigned char"
                             : high <= UINT16_MAX ? "unsigned short"
                                                  : "unsigned int");
    }
    if (fixed == nullptr) {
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
      return type;
    }
    type->name = name;
    type->enumerators = std::move(enumerators);
    if (!tag.empty() && just_defined_ != nullptr) {
      just_defined_->push_back(type);
    }
    for (c::Constant& constant : constants) {
      out_.constants.push_back(std::move(constant));
      reported_.insert(out_.constants.back().name);
    }
    return type;
  }

  // Defines the enumeration constant `name`, at `at`: once, or again with
  // the same value.
  void DefineConstant(const std::string& name, const Integer& value,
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

  // A type as messages name it: "a double", "a pointer", "a structure".
  static std::string Described(const Type& type) {
    switch (type.kind) {
      case Type::Kind::kScalar:
        return "a " + type.name;
      case Type::Kind::kStruct:
        return std::string(Noun(type.is_union));
      case Type::Kind::kPointer:
        return "a pointer";
      case Type::Kind::kArray:
        return "an array";
      case Type::Kind::kFunction:
        return "a function";
      default:
        return "void";
    }
  }

  // Attributes and qualifiers inside a declarator, passed over.
  void SkipDeclaratorWords(bool* is_const) {
    for (;;) {
      if (AtAttribute(*in_)) {
        Attributes ignored;
        ReadAttributes(in_, this, &ignored);
      } else if (Peek().kind == Token::Kind::kWord &&
                 IsQualifier(Peek().text)) {
        if (is_const != nullptr) *is_const |= IsConst(Peek().text);
        Take();
      } else {
        return;
      }
    }
  }

  // Whether a "(" at the next token opens a declarator inside this one,
  // rather than a parameter list.
  bool AtInnerDeclarator() const {
    if (!Is("(")) return false;
    const Token& next = Peek(1);
    if (Is("*", 1) || Is("^", 1) || Is("(", 1) || Is("[", 1) ||
        AtAttribute(*in_, 1)) {
      return true;
    }
    return next.kind == Token::Kind::kWord && !IsTypeName(next.text) &&
           !IsKeyword(next.text) && !IsQualifier(next.text);
  }

  // A declarator, named or (where `abstract` allows) not.
  Declarator ReadDeclarator(bool abstract) {
    Nested nested(this, Peek());
    Declarator declarator;
    declarator.at = Peek();
    SkipDeclaratorWords(nullptr);
    while (Is("*") || Is("^")) {
      Declarator::Pointer pointer;
      pointer.is_block = Take().text == "^";
      SkipDeclaratorWords(&pointer.is_const);
      declarator.pointers.push_back(pointer);
      if (declarator.pointers.size() > kMaxNesting) FailNesting(declarator.at);
    }
    if (AtInnerDeclarator()) {
      Take();
      declarator.inner = std::make_shared<Declarator>(ReadDeclarator(abstract));
      SkipDeclaratorWords(nullptr);
      Expect(")");
    } else if (Peek().kind == Token::Kind::kWord && !IsKeyword(Peek().text) &&
               !IsQualifier(Peek().text) &&
               (!abstract || !IsTypeName(Peek().text))) {
      declarator.name = Take().text;
    } else if (!abstract) {
      Fail(Peek(), "a name");
    }
    for (;;) {
      if (TakeIf("[")) {
        Declarator::Suffix array;
        while (Peek().kind == Token::Kind::kWord &&
               (IsQualifier(Peek().text) || Is("static"))) {
          Take();
        }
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

  size_t ReadArraySize() {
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

  // After "(": the parameters, and the ")".
  void ReadParams(Declarator::Suffix* function) {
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
        break;
      }
      if (!AtSpecifiers()) Fail(Peek(), "a type");
      Param param;
      Specifiers specifiers;
      ReadSpecifiers(&specifiers, Context::kParam);
      param.annotation = specifiers.annotation;
      Declarator declarator = ReadDeclarator(true);
      SkipDeclaratorWords(nullptr);
      param.name = declarator.Name();
      param.type = Shallow(declarator.Apply(specifiers.type), declarator.at);
      if (param.type->kind == Type::Kind::kVoid)
        Fail(declarator.at, "a type with values");
      if (param.type->kind == Type::Kind::kFunction) {
        // A function as a parameter is a pointer to it, as in C.
        param.type = Shallow(PointerTo(param.type, false), declarator.at);
      }
      if (!specifiers.attributes.unfollowed.empty()) {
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

  // An initializer after "=", passed over to the "," or ";" that ends it.
  void SkipInitializer() {
    while (!Is(",") && !Is(";")) {
      if (Peek().kind == Token::Kind::kEnd) Fail(Peek(), "\";\"");
      if (Is("(") || Is("{") || Is("[")) {
        in_->SkipGroup();
      } else {
        Take();
      }
    }
  }

  void PassOver(const std::string& name, std::string why,
                std::string_view kind) {
    declared_.PassOver(name, std::move(why), kind);
  }

  // One declaration of the text's outermost level, or an assertion, or an
  // asm statement.
  void ReadExternal() {
    if (TakeIf(";")) return;
    if (Is("_Static_assert") || Is("static_assert")) {
      Take();
      in_->SkipGroup();
      Expect(";");
      PassOver("", "_Static_assert, the compiler's check", "assertion");
      return;
    }
    if (AtAsmLabel(*in_) && Is("(", 1)) {
      Take();
      in_->SkipGroup();
      Expect(";");
      PassOver("", "an asm statement", "asm");
      return;
    }
    Specifiers specifiers;
    std::vector<std::shared_ptr<Type>> defined;
    just_defined_ = &defined;
    ReadSpecifiers(&specifiers, Context::kDeclaration);
    just_defined_ = nullptr;
    for (const auto& type : defined) {
      if (type->is_enum) {
        if (!type->enum_name.empty()) {
          out_.declarations.push_back(
              {Declaration::Kind::kEnum, type->enum_name, type, ""});
        }
      } else if (!type->name.empty()) {
        out_.declarations.push_back(
            {Declaration::Kind::kStruct, type->name, type, ""});
      }
    }
    const TypeRef& base = specifiers.type;
    if (TakeIf(";")) {
      if (specifiers.is_typedef) Fail(Peek(), "a typedef's name");
      if (base->kind != Type::Kind::kStruct && !base->is_enum) {
        Fail(Peek(), "a name");
      }
      return;
    }
    bool ended = false;  // By a function's body.
    do {
      Declarator declarator = ReadDeclarator(false);
      TypeRef type = Shallow(declarator.Apply(base), declarator.at);
      const std::string& name = declarator.Name();
      Attributes attributes = specifiers.attributes;
      std::string symbol;
      for (;;) {
        if (AtAttribute(*in_)) {
          ReadAttributes(in_, this, &attributes);
        } else if (AtAsmLabel(*in_)) {
          symbol = ReadAsmLabel(in_);
        } else {
          break;
        }
      }
      bool has_body = false;
      if (TakeIf("=")) {
        SkipInitializer();
      } else if (Is("{") && type->kind == Type::Kind::kFunction) {
        in_->SkipGroup();
        has_body = true;
      }
      if (specifiers.is_typedef) {
        if (IsScalarWord(name)) Fail(declarator.at, "a name");
        declared_.Typedef(name, type, attributes);
      } else if (type->kind == Type::Kind::kFunction) {
        declared_.Function(name, type, symbol, specifiers.is_static,
                           specifiers.is_inline, attributes, has_body);
      } else {
        PassOver(name, "a variable, which is no function to call", "variable");
      }
      if (has_body) {
        ended = true;
        break;
      }
    } while (TakeIf(","));
    // A prototype alone may end without its ";".
    if (!ended && !TakeIf(";") && Peek().kind != Token::Kind::kEnd) {
      Fail(Peek(), "\";\"");
    }
  }

  Tokens own_;
  Tokens* in_;
  Names* names_;
  Completed* completed_;
  Layouts* layouts_;
  Reading out_;
  Packing packing_;
  bool builtin_ = false;   // In the compiler's own lines (<built-in>).
  std::string main_file_;  // The first line marker's file.
  Macros macros_;
  std::set<std::string, std::less<>> reported_;  // Constants reported.
  Declared declared_{&out_, names_};
  size_t nesting_ = 0;    // Declarators and structures being read.
  size_t in_params_ = 0;  // Parameter lists being read.
  std::vector<std::shared_ptr<Type>>* just_defined_ = nullptr;
};

}  // namespace

Reading Read(std::string_view text, Names* names, Completed* completed,
             Layouts* layouts) {
  Completed own;
  if (completed == nullptr) completed = &own;
  size_t before = completed->size();
  try {
    return Reader(text, names, completed, layouts).ReadAll();
  } catch (...) {
    for (size_t i = before; i < completed->size(); ++i)
      (*completed)[i]->clear();
    completed->resize(before);
    throw;
  }
}

}  // namespace c
