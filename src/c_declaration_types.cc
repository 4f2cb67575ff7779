// The C declaration reader's specifiers (qualifiers, storage, attributes
// and one type), type names, and the sizes and alignments of types.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "c_declaration_reader.h"
#include "c_scalar.h"
#include "c_words.h"

namespace c {

TypeRef Reader::BuiltinType(std::string_view name, std::string_view word) {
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

void Reader::ReadSpecifiers(Specifiers* read, Context context) {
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
                                           : Annotation::kInout;
    } else if (word == "_In_reads_") {
      if (context != Context::kParam) {
        throw Error(Where(token) +
                    "_In_reads_ marks a parameter, and nothing else here");
      }
      Take();
      ReadReads(read);
      continue;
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

TypeRef Reader::ReadTypeof() {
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

TypeRef Reader::ReadTypeNameHere() {
  Token at = Peek();
  Specifiers specifiers;
  ReadSpecifiers(&specifiers, Context::kTypeName);
  Declarator declarator = ReadDeclarator(true);
  if (!declarator.Name().empty()) Fail(declarator.at, "a type alone");
  return Shallow(declarator.Apply(specifiers.type), at);
}

void Reader::ReadReads(Specifiers* read) {
  Expect("(");
  read->annotation = Annotation::kIn;
  const Token& word = Peek();
  if (word.kind == Token::Kind::kWord && Is(")", 1) && !Constant(word.text)) {
    read->reads = std::string(word.text);  // Its parameter's name.
    read->reads_count = 0;
    Take();
  } else {
    Token at = Peek();
    Integer count = Evaluate(in_, this);
    if (count.negative() || count.bits == 0 || count.bits > kMaxElements) {
      Fail(at, "a count of elements, from 1 to " +
                   std::to_string(kMaxElements) + ", or a parameter's name");
    }
    read->reads.clear();
    read->reads_count = count.bits;
  }
  Expect(")");
}

size_t Reader::ReadAlignas() {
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

size_t Reader::SizeOf(const TypeRef& type, const Token& at) {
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

size_t Reader::AlignOf(const TypeRef& type, const Token& at) {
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

std::pair<size_t, size_t> Reader::LayoutOf(const TypeRef& record,
                                           const Token& at) {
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

std::string Reader::Described(const Type& type) {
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

}  // namespace c
