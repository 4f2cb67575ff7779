/*
 * Turns the text of C declarations into trees of types. Tokenize splits the whole text first, then
 * Reader descends through the tokens: ReadSpecifiers gives a declaration its base type,
 * ReadDeclarator reads what surrounds the name, and Declarator::Apply wraps the base in pointers,
 * arrays and functions accordingly. Typedefs and structure tags go into the caller's Names, so
 * that later declarations find them. A structure is one shared object whose fields are filled in
 * place, which is why Read keeps a list of the field lists completed and empties them again when a
 * reading fails.
 */
#include "c_declaration.h"

#include <algorithm>
#include <utility>

#include "error.h"
#include "utf8.h"

namespace c {
namespace {

// `text` is a view into the source, which must outlive the tokens. Lines and columns count from 1,
// columns in bytes.
struct Token {
  enum class Kind { kEnd, kWord, kNumber, kPunct };
  Kind kind = Kind::kEnd;
  std::string_view text;
  size_t line = 1;
  size_t column = 1;
};

bool IsWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsWordByte(char c) { return IsWordStart(c) || utf8::IsDigit(c); }

// The text's tokens: words, integer constants and punctuation; blanks and
// comments between them skipped.
std::vector<Token> Tokenize(std::string_view text) {
  // The list closes with a kEnd token, so it is never empty, and Peek and Take can rest on that
  // last entry instead of running past it.
  std::vector<Token> tokens;
  size_t line = 1, line_start = 0;
  size_t i = 0;
  // Uses `line`, `line_start` and `i` as they stand when it is called, so call it before moving
  // past the place to be reported.
  auto fail = [&](std::string_view what) {
    throw Error("c: " + std::to_string(line) + ":" +
                std::to_string(i - line_start + 1) + ": " + std::string(what));
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) fail("a comment that does not end");
      // Walks through the comment instead of jumping to its end, because each line break inside it
      // shifts the line and column of the tokens that follow.
      for (; i < end + 2; ++i) {
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
      }
      continue;
    }
    Token token;
    token.line = line;
    token.column = i - line_start + 1;
    size_t start = i;
    if (IsWordStart(c)) {
      token.kind = Token::Kind::kWord;
      while (i < text.size() && IsWordByte(text[i])) ++i;
    } else if (utf8::IsDigit(c)) {
      // Takes letters along with the digits, so "0x10" is one token, which ReadArraySize then
      // refuses whole, rather than a 0 followed by a word.
      token.kind = Token::Kind::kNumber;
      while (i < text.size() && IsWordByte(text[i])) ++i;
    } else if (text.substr(i, 3) == "...") {
      token.kind = Token::Kind::kPunct;
      i += 3;
    } else if (std::string_view("*()[]{},;").find(c) !=
               std::string_view::npos) {
      token.kind = Token::Kind::kPunct;
      ++i;
    } else {
      fail("a character this reader does not know: " +
           std::string(1, c == '"' ? '\'' : c));
    }
    token.text = text.substr(start, i - start);
    tokens.push_back(token);
  }
  Token end;
  end.line = line;
  end.column = i - line_start + 1;
  tokens.push_back(end);
  return tokens;
}

// The names C headers give the program's types: each is its own type name.
constexpr std::string_view kSizedNames[] = {
    "int8_t",   "uint8_t",   "int16_t",  "uint16_t", "int32_t",
    "uint32_t", "int64_t",   "uint64_t", "size_t",   "ssize_t",
    "intptr_t", "uintptr_t", "ptrdiff_t"};

TypeRef Scalar(std::string name) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kScalar;
  type->name = std::move(name);
  return type;
}

// Marks a copy, because the given type may be shared with a typedef or another declaration that
// must not become const. A structure's copy still points to the same `fields` vector, so fields
// completed later show through it too.
TypeRef WithConst(const TypeRef& type, bool is_const) {
  if (!is_const || type->is_const) return type;
  auto copy = std::make_shared<Type>(*type);
  copy->is_const = true;
  return copy;
}

TypeRef PointerTo(TypeRef target, bool is_const) {
  auto type = std::make_shared<Type>();
  type->kind = Type::Kind::kPointer;
  // The target's depth must be read before the move below leaves `target` empty.
  type->depth = target->depth + 1;
  type->target = std::move(target);
  type->is_const = is_const;
  return type;
}

// What a declarator adds to the type before it: pointers, then suffixes
// (arrays and parameter lists, the rightmost nearest the base), then what a
// parenthesised declarator inside it adds.
struct Declarator {
  std::string name;
  Token at;                    // Where it begins, for messages.
  std::vector<bool> pointers;  // Each pointer, const or not.
  struct Suffix {
    bool is_function = false;
    size_t count = 0;
    std::vector<Param> params;
    bool variadic = false;
  };
  std::vector<Suffix> suffixes;
  std::shared_ptr<Declarator> inner;

  // Wraps the base step by step and hands the result to the inner declarator. In `int
  // *(*f[3])(char)` the outer star makes int*, the `(char)` suffix a function returning it, and
  // the inner declarator then a pointer to that function and an array of 3 such pointers.
  TypeRef Apply(TypeRef type) const {
    for (bool is_const : pointers) type = PointerTo(type, is_const);
    // Runs from the last suffix to the first: `m[2][3]` wraps the base in the 3 and then in the 2,
    // giving 2 arrays of 3.
    for (auto s = suffixes.rbegin(); s != suffixes.rend(); ++s) {
      auto made = std::make_shared<Type>();
      made->kind = s->is_function ? Type::Kind::kFunction : Type::Kind::kArray;
      made->depth = type->depth + 1;
      // Parameters nest inside a function type just as its result does, so the deepest of them all
      // sets the depth.
      for (const Param& param : s->params) {
        made->depth = std::max(made->depth, param.type->depth + 1);
      }
      made->target = type;
      made->count = s->count;
      made->params = s->params;
      made->variadic = s->variadic;
      type = made;
    }
    return inner != nullptr ? inner->Apply(type) : type;
  }
  // The name stands in the innermost declarator, and is empty for an unnamed parameter.
  const std::string& Name() const {
    return inner != nullptr ? inner->Name() : name;
  }
};

class Reader {
 public:
  // The whole text is split into tokens here, so an unknown character or an unclosed comment
  // anywhere is reported before a name is added or a structure completed.
  Reader(std::string_view text, Names* names, Completed* completed)
      : tokens_(Tokenize(text)), names_(names), completed_(completed) {}

  std::vector<Declaration> ReadAll() {
    std::vector<Declaration> declarations;
    while (Peek().kind != Token::Kind::kEnd) ReadDeclaration(&declarations);
    // Reached with blank text, and also with `struct s;` alone, which enters the tag but gives no
    // declaration to return.
    if (declarations.empty()) Fail(Peek(), "a declaration");
    return declarations;
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    // Looking past the last token gives kEnd again, so callers may look ahead without checking
    // bounds.
    size_t at = std::min(next_ + ahead, tokens_.size() - 1);
    return tokens_[at];
  }
  const Token& Take() {
    const Token& token = tokens_[next_];
    // The closing token is returned but not passed, which keeps next_ within the list however
    // often this is called at the end.
    if (next_ + 1 < tokens_.size()) ++next_;
    return token;
  }
  bool Is(std::string_view text, size_t ahead = 0) const {
    return Peek(ahead).kind != Token::Kind::kEnd && Peek(ahead).text == text;
  }
  bool TakeIf(std::string_view text) {
    if (!Is(text)) return false;
    Take();
    return true;
  }
  void Expect(std::string_view text) {
    if (!TakeIf(text)) Fail(Peek(), "\"" + std::string(text) + "\"");
  }
  [[noreturn]] void Fail(const Token& at, std::string_view expected) const {
    std::string found = at.kind == Token::Kind::kEnd
                            ? "the end"
                            : "\"" + std::string(at.text) + "\"";
    throw Error("c: " + std::to_string(at.line) + ":" +
                std::to_string(at.column) + ": expected " +
                std::string(expected) + ", found " + found);
  }

  [[noreturn]] static void FailNesting(const Token& at) {
    throw Error("c: " + std::to_string(at.line) + ":" +
                std::to_string(at.column) + ": declarations nest deeper than " +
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
      // When this throws, no destructor runs and the level stays counted; that does not matter, as
      // the Error ends the whole reading.
      if (++reader_->nesting_ > kMaxNesting) FailNesting(at);
    }
    ~Nested() { --reader_->nesting_; }
    // A copy would lower the count a second time when it is destroyed.
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Reader* reader_;
  };

  static bool IsQualifier(std::string_view word) {
    return word == "const" || word == "volatile" || word == "restrict" ||
           word == "__restrict";
  }
  static bool IsScalarWord(std::string_view word) {
    return word == "void" || word == "char" || word == "short" ||
           word == "int" || word == "long" || word == "float" ||
           word == "double" || word == "signed" || word == "unsigned" ||
           word == "_Bool" || word == "bool";
  }
  // The answer changes as the text is read: once a typedef is entered, its word is a type, and
  // ReadDeclarator no longer takes it as a name being declared.
  bool IsTypeName(std::string_view word) const {
    if (IsScalarWord(word) || word == "struct") return true;
    for (std::string_view sized : kSizedNames) {
      if (word == sized) return true;
    }
    return names_->typedefs.count(word) != 0;
  }
  // Whether the next token begins a parameter's or a field's type.
  bool AtSpecifiers() const {
    const Token& token = Peek();
    if (token.kind != Token::Kind::kWord) return false;
    return IsQualifier(token.text) || IsTypeName(token.text) ||
           token.text == "_In_" || token.text == "_Out_" ||
           token.text == "_Inout_";
  }

  // Qualifiers, an annotation and one type: the base of a declaration.
  TypeRef ReadSpecifiers(Annotation* annotation, bool* is_typedef) {
    bool is_const = false;
    TypeRef base;
    std::vector<std::string_view> words;  // Of a scalar type.
    Token first = Peek();
    // Takes words until one cannot continue the type. Scalar words are gathered and judged
    // together after the loop, since `long unsigned int` makes sense only as a whole, while a
    // structure, sized name or typedef completes `base` at once, after which a further type word
    // ends the loop. A null `annotation` or `is_typedef` makes the words it stands for end the
    // loop too.
    for (;;) {
      const Token& token = Peek();
      if (token.kind != Token::Kind::kWord) break;
      std::string_view word = token.text;
      if (IsQualifier(word)) {
        // `volatile` and `restrict` are accepted and dropped; const alone is recorded in the type.
        is_const |= word == "const";
      } else if (word == "extern" || word == "static" || word == "inline") {
      } else if (word == "typedef" && is_typedef != nullptr) {
        *is_typedef = true;
      } else if ((word == "_In_" || word == "_Out_" || word == "_Inout_") &&
                 annotation != nullptr) {
        *annotation = word == "_In_"    ? Annotation::kIn
                      : word == "_Out_" ? Annotation::kOut
                                        : Annotation::kNone;
      } else if (base == nullptr && words.empty() && word == "struct") {
        Take();
        base = ReadStruct();
        // ReadStruct has taken its own tokens, so the Take at the foot of the loop would swallow
        // the one after them.
        continue;
      } else if (base == nullptr && IsScalarWord(word)) {
        words.push_back(word);
      } else if (base == nullptr && words.empty() && IsTypeName(word)) {
        base = SizedOrTypedef(word);
      } else {
        break;
      }
      Take();
    }
    if (!words.empty()) base = ScalarOf(words, first);
    if (base == nullptr) Fail(Peek(), "a type");
    return WithConst(base, is_const);
  }

  TypeRef SizedOrTypedef(std::string_view word) {
    for (std::string_view sized : kSizedNames) {
      if (word == sized) return Scalar(std::string(word));
    }
    // The lookup finds an entry because the caller has just had IsTypeName confirm the word, and
    // what is neither a scalar word, `struct` nor a sized name is a typedef.
    return names_->typedefs.find(word)->second;
  }

  // The type that C's words for a scalar name, in any order.
  TypeRef ScalarOf(const std::vector<std::string_view>& words,
                   const Token& at) const {
    // Counting the words makes their order irrelevant: `long unsigned long` gives two longs and
    // one unsigned, which comes out as "unsigned long long".
    int is_signed = 0, is_unsigned = 0, chars = 0, shorts = 0, ints = 0,
        longs = 0, floats = 0, doubles = 0, voids = 0, bools = 0;
    for (std::string_view w : words) {
      is_signed += w == "signed";
      is_unsigned += w == "unsigned";
      chars += w == "char";
      shorts += w == "short";
      ints += w == "int";
      longs += w == "long";
      floats += w == "float";
      doubles += w == "double";
      voids += w == "void";
      bools += w == "_Bool" || w == "bool";
    }
    int sign = is_signed + is_unsigned;
    // `int` and `long` are left out because they may accompany another word, as in `short int`;
    // the checks below limit them separately.
    int kinds = chars + shorts + floats + doubles + voids + bools;
    // Always throws. The TypeRef return type is there so that the checks can write `return bad()`.
    auto bad = [&]() -> TypeRef {
      std::string spelt;
      for (std::string_view w : words) {
        spelt.append(spelt.empty() ? "" : " ").append(w);
      }
      if (longs == 1 && doubles == 1) {
        throw Error("c: " + std::to_string(at.line) + ":" +
                    std::to_string(at.column) +
                    ": long double is not a type calls pass yet");
      }
      throw Error("c: " + std::to_string(at.line) + ":" +
                  std::to_string(at.column) + ": expected a type, found \"" +
                  spelt + "\"");
    };
    if (sign > 1 || ints > 1 || kinds > 1 || longs > 2) return bad();
    std::string prefix = is_unsigned ? "unsigned " : "";
    if (voids || bools || floats || doubles) {
      if (sign || ints || longs) return bad();
      if (voids) {
        auto type = std::make_shared<Type>();
        type->kind = Type::Kind::kVoid;
        return type;
      }
      return Scalar(bools ? "bool" : floats ? "float" : "double");
    }
    if (chars) {
      if (ints || longs) return bad();
      // C has three distinct char types, so plain `char` is not merged with `signed char`. For the
      // wider integers `signed` changes nothing and is dropped.
      return Scalar(is_signed     ? "signed char"
                    : is_unsigned ? "unsigned char"
                                  : "char");
    }
    if (shorts) {
      if (longs) return bad();
      return Scalar(prefix + "short");
    }
    if (longs == 2) return Scalar(prefix + "long long");
    if (longs == 1) return Scalar(prefix + "long");
    // What is left is `int`, a sign, or both, so `unsigned` alone becomes "unsigned int".
    return Scalar(prefix + "int");
  }

  // After "struct": a tag, fields, or both.
  TypeRef ReadStruct() {
    Nested nested(this, Peek());
    std::string tag;
    if (Peek().kind == Token::Kind::kWord && !Is("{")) tag = Take().text;
    std::shared_ptr<Type> type;
    if (!tag.empty()) {
      auto known = names_->tags.find(tag);
      if (known != names_->tags.end()) {
        // The existing object is completed in place rather than replaced, because earlier uses of
        // the tag already point to it.
        type = std::const_pointer_cast<Type>(known->second);
      } else {
        // An unknown tag is entered before its body is read, so in `struct node { struct node
        // *next; }` the field finds the structure it is in. Without a body it stays as a type with
        // no fields, which a later declaration may fill.
        type = std::make_shared<Type>();
        type->kind = Type::Kind::kStruct;
        type->name = "struct " + tag;
        type->fields = std::make_shared<std::vector<Field>>();
        names_->tags.emplace(tag, type);
      }
    }
    if (!Is("{")) {
      if (type == nullptr) Fail(Peek(), "a structure's tag or its fields");
      return type;
    }
    const Token& open = Take();
    // A tag without a body has returned above, so `struct s *p` remains a valid parameter. The
    // counter is above zero at any depth of parameter lists, including those of a function
    // pointer's own parameters.
    if (in_params_ > 0) {
      throw Error("c: " + std::to_string(open.line) + ":" +
                  std::to_string(open.column) +
                  ": a structure is declared before the prototype whose "
                  "parameters use it, not in them");
    }
    if (type == nullptr) {
      type = std::make_shared<Type>();
      type->kind = Type::Kind::kStruct;
      type->fields = std::make_shared<std::vector<Field>>();
    } else if (!type->fields->empty()) {
      // Having fields is what marks a structure as defined, which works because an empty body is
      // refused below.
      throw Error("c: " + std::to_string(open.line) + ":" +
                  std::to_string(open.column) + ": " + type->name +
                  " has its fields already");
    }
    // Fields gather here and reach the type after the closing brace, so a failure halfway through
    // the body leaves the type without them.
    std::vector<Field> fields;
    while (!TakeIf("}")) {
      TypeRef base = ReadSpecifiers(nullptr, nullptr);
      do {
        Declarator declarator = ReadDeclarator(false);
        if (declarator.Name().empty()) Fail(declarator.at, "a field's name");
        TypeRef field = Shallow(declarator.Apply(base), declarator.at);
        // Pointers to functions and to void have the kind kPointer, so they pass.
        if (field->kind == Type::Kind::kFunction ||
            field->kind == Type::Kind::kVoid) {
          Fail(declarator.at, "a field of a type with values");
        }
        fields.push_back({declarator.Name(), field});
      } while (TakeIf(","));
      Expect(";");
    }
    if (fields.empty()) Fail(open, "a structure with a field");
    // An inner structure's body ends first, so it is listed before the structure that holds it.
    if (just_defined_ != nullptr) just_defined_->push_back(type);
    for (const Field& field : fields) {
      // Uses the depth each field type recorded when it was made, so a structure that points to
      // itself needs no walk round the cycle.
      type->depth = std::max(type->depth, field.type->depth + 1);
    }
    Shallow(type, open);
    // Every use of the structure sees its fields, those of the session's
    // names too: listed, so that a reading discarded can take them back.
    completed_->push_back(type->fields);
    *type->fields = std::move(fields);
    return type;
  }

  // A declarator, named or (where `abstract` allows) not.
  Declarator ReadDeclarator(bool abstract) {
    Nested nested(this, Peek());
    Declarator declarator;
    declarator.at = Peek();
    // Qualifiers after a star belong to that pointer. `char *const *p` stores true, then false: a
    // const pointer to char, and a plain pointer to that.
    while (TakeIf("*")) {
      bool is_const = false;
      while (Peek().kind == Token::Kind::kWord && IsQualifier(Peek().text)) {
        is_const |= Take().text == "const";
      }
      declarator.pointers.push_back(is_const);
      // Stars and suffixes are read in loops that Nested does not count, so their lists have
      // limits of their own, checked before Apply builds anything from them.
      if (declarator.pointers.size() > kMaxNesting) FailNesting(declarator.at);
    }
    // A parenthesis groups only when a star or another parenthesis follows. Otherwise, as in the
    // unnamed parameter `int (char)`, it is left for the loop below to read as a parameter list.
    if (Is("(") && (Is("*", 1) || Is("(", 1))) {
      Take();
      declarator.inner = std::make_shared<Declarator>(ReadDeclarator(abstract));
      Expect(")");
    } else if (Peek().kind == Token::Kind::kWord && !IsTypeName(Peek().text)) {
      declarator.name = Take().text;
    } else if (!abstract) {
      Fail(Peek(), "a name");
    }
    for (;;) {
      if (TakeIf("[")) {
        Declarator::Suffix array;
        // Empty brackets leave the count at 0. ReadArraySize refuses a written 0, so the two
        // cannot be confused.
        if (!Is("]")) array.count = ReadArraySize();
        Expect("]");
        declarator.suffixes.push_back(std::move(array));
        if (declarator.suffixes.size() > kMaxNesting) {
          FailNesting(declarator.at);
        }
      } else if (TakeIf("(")) {
        Declarator::Suffix function;
        function.is_function = true;
        // A count rather than a flag, since a parameter may have a parameter list itself and
        // leaving the inner one must not end the outer.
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
    const Token& token = Take();
    size_t count = 0;
    // Decimal alone: C reads a leading 0 as octal.
    bool digits = token.kind == Token::Kind::kNumber && token.text[0] != '0';
    for (char c : token.text) {
      // The limit is tested before each digit is added. Once the count has passed 1048576, a
      // further digit clears `digits` for good, so a very long number cannot wrap round to a valid
      // size. 1048577 gets through the loop and is caught by the test after it.
      digits &= utf8::IsDigit(c) && count <= 1u << 20;
      count = count * 10 + static_cast<size_t>(c - '0');
    }
    if (!digits || count == 0 || count > size_t{1} << 20) {
      Fail(token, "an array size, a decimal integer from 1 to 1048576");
    }
    return count;
  }

  // After "(": the parameters, and the ")".
  void ReadParams(Declarator::Suffix* function) {
    // The ")" must follow directly, so that `void *p` is still read as a parameter.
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
        // Leaves the loop without looking for a comma, so Expect refuses anything but ")" after
        // the dots.
        break;
      }
      if (!AtSpecifiers()) Fail(Peek(), "a type");
      Param param;
      TypeRef base = ReadSpecifiers(&param.annotation, nullptr);
      Declarator declarator = ReadDeclarator(true);
      param.name = declarator.Name();
      // An array parameter keeps its array kind and count here, unlike a function, which is turned
      // into a pointer below.
      param.type = Shallow(declarator.Apply(base), declarator.at);
      if (param.type->kind == Type::Kind::kVoid)
        Fail(declarator.at, "a type with values");
      if (param.type->kind == Type::Kind::kFunction) {
        // A function as a parameter is a pointer to it, as in C.
        param.type = Shallow(PointerTo(param.type, false), declarator.at);
      }
      function->params.push_back(std::move(param));
    } while (TakeIf(","));
    Expect(")");
  }

  void ReadDeclaration(std::vector<Declaration>* out) {
    bool is_typedef = false;
    std::vector<std::shared_ptr<Type>> defined;
    // ReadStruct reports completed structures through this pointer. It leads to a local vector, so
    // it is set back to null as soon as the specifiers are read.
    just_defined_ = &defined;
    TypeRef base = ReadSpecifiers(nullptr, &is_typedef);
    just_defined_ = nullptr;
    for (const auto& type : defined) {
      // A structure without a tag has no name yet at this point and is not listed by itself; in
      // `typedef struct { int a; } T;` it appears as the typedef T.
      if (!type->name.empty()) {
        out->push_back({Declaration::Kind::kStruct, type->name, type});
      }
    }
    if (TakeIf(";")) {
      if (is_typedef) Fail(Peek(), "a typedef's name");
      // A structure alone may stand without a declarator; `int;` is refused.
      if (base->kind != Type::Kind::kStruct) Fail(Peek(), "a name");
      return;
    }
    do {
      Declarator declarator = ReadDeclarator(false);
      TypeRef type = Shallow(declarator.Apply(base), declarator.at);
      const std::string& name = declarator.Name();
      if (is_typedef) {
        // A name that is a type already was refused as no name above.
        // A structure without a tag is known by its typedef's name.
        if (type->kind == Type::Kind::kStruct && type->name.empty()) {
          // Names the shared object itself, so in `typedef struct { int a; } A, *B;` B points to a
          // structure called A. A second plain name finds the first one set and becomes another
          // typedef for the same type.
          std::const_pointer_cast<Type>(type)->name = name;
        }
        names_->typedefs.emplace(name, type);
        out->push_back({Declaration::Kind::kTypedef, name, type});
      } else if (type->kind == Type::Kind::kFunction) {
        out->push_back({Declaration::Kind::kFunction, name, type});
      } else {
        Fail(declarator.at, "a function, a structure or a typedef");
      }
    } while (TakeIf(","));
    // A prototype alone may end without its ";".
    if (!TakeIf(";") && Peek().kind != Token::Kind::kEnd) Fail(Peek(), "\";\"");
  }

  // Filled by the constructor and not changed afterwards, so references from Peek and Take stay
  // valid while the reader moves on.
  std::vector<Token> tokens_;
  size_t next_ = 0;
  Names* names_;
  Completed* completed_;
  size_t nesting_ = 0;    // Declarators and structures being read.
  size_t in_params_ = 0;  // Parameter lists being read.
  std::vector<std::shared_ptr<Type>>* just_defined_ = nullptr;
};

}  // namespace

std::vector<Declaration> Read(std::string_view text, Names* names,
                              Completed* completed) {
  Completed own;
  // A caller that passes no list still gets its structures taken back on failure, through the
  // local one.
  if (completed == nullptr) completed = &own;
  // Entries below this index were there before the call, and their fields survive a failure here.
  size_t before = completed->size();
  try {
    return Reader(text, names, completed).ReadAll();
  } catch (...) {
    // Clearing the shared vector makes the structure incomplete again wherever it is used, so a
    // tag known before this reading can be given its fields by a later one.
    for (size_t i = before; i < completed->size(); ++i)
      (*completed)[i]->clear();
    completed->resize(before);
    throw;
  }
}

}  // namespace c
