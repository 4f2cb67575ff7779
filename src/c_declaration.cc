// The C declaration reader's outermost level: declarations in turn,
// preprocessor lines as they are passed, and the constants of macros.

#include "c_declaration.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "c_declaration_reader.h"
#include "c_scalar.h"
#include "c_words.h"

namespace c {

// Directives are followed before each declaration, so that packing and macros are up to date when
// it is read.
Reading Reader::ReadAll() {
  for (;;) {
    FollowDirectives();
    if (Peek().kind == Token::Kind::kEnd) break;
    ReadExternal();
  }
  // Looking for the end may have passed more lines, after the last declaration; they are followed
  // before the macros are reported.
  FollowDirectives();
  declared_.Finish();
  ReportMacros();
  // Moves the result out, so a Reader serves for one text.
  return std::move(out_);
}

std::optional<Integer> Reader::Constant(std::string_view name) {
  // A macro stands for its body, as C expands it before all else.
  bool found = false;
  std::optional<Integer> value = macros_.Value(
      name, this, [this](std::string_view word) { return KnownWord(word); },
      &found);
  // `found` is apart from the value: a macro that is no constant gives nothing here, and does not
  // fall back on an enumeration constant of the same name.
  if (found) return value;
  auto known = names_->constants.find(name);
  if (known != names_->constants.end()) return known->second;
  return std::nullopt;
}

bool Reader::AtTypeName(const Tokens& in, size_t ahead) {
  const Token& token = in.Peek(ahead);
  if (token.kind != Token::Kind::kWord) return false;
  std::string_view word = token.text;
  return IsQualifier(word) || IsTypeName(word) || word == "enum" ||
         word == "__extension__" || word == "__typeof__" || word == "typeof" ||
         word == "__typeof";
}

TypeFacts Reader::ReadTypeName(Tokens* in) {
  Tokens* was = in_;
  // ReadTypeNameHere reads through in_, so the caller's stream, which need not be own_, takes its
  // place while the type is read.
  in_ = in;
  Token at = Peek();
  TypeRef type = ReadTypeNameHere();
  in_ = was;
  TypeFacts facts;
  const Type& t = *type;
  // Tested before the size is asked for, so that the message gives the type's own reason.
  if (!t.unusable.empty()) throw Error(Where(at) + t.unusable);
  facts.size = SizeOf(type, at);
  facts.align = AlignOf(type, at);
  if (t.kind == Type::Kind::kScalar) {
    facts.width = static_cast<unsigned>(IntegerWidth(t.name));
    facts.is_signed = IsSignedInteger(t.name);
  }
  return facts;
}

void Reader::FollowDirectives() {
  // While another stream is being read, own_'s lines wait, so that macros and packing do not
  // change in the middle of an expression.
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
          // Markers of other files leave builtin_ as it is. With markers a.h, <built-in>,
          // <command-line>, stdc-predef.h, a.h it turns true at the second, stays so through
          // stdc-predef.h and turns false at the last.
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
        // A function-like macro takes the name from an object-like one, so both cases forget its
        // value, along with one kept in `names_` from before.
        macros_.Undefine(line.name);
        names_->constants.erase(line.name);
        break;
      case DirectiveLine::Kind::kNone:
        break;
    }
  }
}

bool Reader::KnownWord(std::string_view word) const {
  return names_->constants.count(word) != 0 || IsTypeName(word) ||
         IsQualifier(word);
}

void Reader::ReportMacros() {
  // Macros that name a function the text declares: its other names.
  std::unordered_set<std::string_view> functions;
  // The set holds views of the declarations' names, which stay good because out_.declarations is
  // not changed below.
  for (const Declaration& declaration : out_.declarations) {
    if (declaration.kind == Declaration::Kind::kFunction) {
      functions.insert(declaration.name);
    }
  }
  for (const auto& [name, word] : macros_.Words()) {
    // With `#define f g` and g declared, f becomes another name of g, unless the text declares an
    // f of its own.
    if (functions.count(word) != 0 && functions.count(name) == 0) {
      out_.aliases.push_back({name, std::string(word)});
    }
  }
  auto known = [this](std::string_view word) { return KnownWord(word); };
  for (auto& [name, value] : macros_.Constants(this, known)) {
    auto before = names_->constants.find(name);
    // The sign is compared as well as the bits, since a negative number and a large unsigned one
    // can share them. A name is reported when first met in this reading, and again only if its
    // value changed.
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

bool Reader::IsTypeName(std::string_view word) const {
  if (IsScalarWord(word) || word == "struct" || word == "union" ||
      word == "enum") {
    return true;
  }
  return !HeaderTypeName(word).empty() || !BuiltinTypeName(word).empty() ||
         names_->typedefs.count(word) != 0;
}

bool Reader::AtSpecifiers() const {
  const Token& token = Peek();
  if (token.kind != Token::Kind::kWord) return false;
  std::string_view w = token.text;
  return IsQualifier(w) || IsTypeName(w) || IsStorageWord(w) || w == "_In_" ||
         w == "_Out_" || w == "_Inout_" || w == "_In_reads_" ||
         w == "_Alignas" || w == "alignas" || w == "__attribute__" ||
         w == "__attribute" || w == "__typeof__" || w == "typeof" ||
         w == "__typeof";
}

void Reader::SkipInitializer() {
  // Groups are skipped whole, so the comma in `= {1, 2}` does not end the initializer. The "," or
  // ";" that does is left for ReadExternal.
  while (!Is(",") && !Is(";")) {
    if (Peek().kind == Token::Kind::kEnd) Fail(Peek(), "\";\"");
    if (Is("(") || Is("{") || Is("[")) {
      in_->SkipGroup();
    } else {
      Take();
    }
  }
}

void Reader::PassOver(const std::string& name, std::string why,
                      std::string_view kind) {
  declared_.PassOver(name, std::move(why), kind);
}

// The first tokens tell an empty declaration, an assertion or an asm statement from the rest.
// Otherwise the specifiers are read once and each declarator is applied to that one base: `int
// f(void), *g(int);` gives two functions.
void Reader::ReadExternal() {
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
  // Collects the types defined while the specifiers are read. The pointer is set back to null
  // right after, as the vector is local to this call.
  just_defined_ = &defined;
  ReadSpecifiers(&specifiers, Context::kDeclaration);
  just_defined_ = nullptr;
  // Added before the declarators are read, so a structure comes before the function declared along
  // with it. Types without a name are left out.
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
    // With no declarator, only a structure, union or enumeration says anything: `struct s;` is
    // accepted, `int;` is not.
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
    // A copy for each declarator, so that what is written after one name does not reach the next
    // one after a comma.
    Attributes attributes = specifiers.attributes;
    std::string symbol;
    // Attributes and asm labels may come in either order and more than once; the last label
    // counts.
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
    // Asked before the function's case, as `typedef int F(void);` has a function's type too but
    // declares no function.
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
      // A body ends the declaration: neither "," nor ";" is looked for after its "}".
      ended = true;
      break;
    }
  } while (TakeIf(","));
  // A prototype alone may end without its ";".
  if (!ended && !TakeIf(";") && Peek().kind != Token::Kind::kEnd) {
    Fail(Peek(), "\";\"");
  }
}

Reading Read(std::string_view text, Names* names, Completed* completed,
             Layouts* layouts) {
  Completed own;
  if (completed == nullptr) completed = &own;
  // Marks where this text's entries begin. If 2 were listed and the text added a third before
  // failing, only the entry at index 2 is emptied and the list is cut back to 2.
  size_t before = completed->size();
  try {
    // Without a list from the caller `own` serves, so a failed reading can be undone in either
    // case.
    return Reader(text, names, completed, layouts).ReadAll();
  } catch (...) {
    for (size_t i = before; i < completed->size(); ++i)
      (*completed)[i]->clear();
    completed->resize(before);
    throw;
  }
}

}  // namespace c
