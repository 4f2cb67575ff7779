/*
 * Stores macros by name and works out which bodies are integer constants, evaluating each
 * definition at most once. Value and Constants both go through ValueOf, which screens the body
 * with MayBeConstant, runs Evaluate and keeps the outcome. The context may call Value again for
 * names in the body, and the `expanding` flag ends such recursion.
 */
#include "c_macros.h"

#include "c_token.h"
#include "error.h"

namespace c {

void Macros::Define(const std::string& name, std::string_view body,
                    bool reported) {
  Macro& macro = macros_[name];
  // A fresh Macro drops any value kept from an earlier definition. The name then stands in order_
  // twice, and Constants reports it at its first place.
  macro = Macro();
  macro.body = body;
  macro.reported = reported;
  order_.push_back(name);
}

// The name stays in order_; Constants passes over it unless it is defined again.
void Macros::Undefine(std::string_view name) {
  auto macro = macros_.find(name);
  if (macro != macros_.end()) macros_.erase(macro);
}

std::optional<Integer> Macros::Value(std::string_view name,
                                     ExpressionContext* context,
                                     const KnownWord& known, bool* found) {
  auto macro = macros_.find(name);
  *found = macro != macros_.end() && !macro->second.expanding;
  if (!*found) return std::nullopt;
  return ValueOf(&macro->second, context, known);
}

// A cheap screen on tokens alone: `f(1)` fails when f is unknown, but passing proves nothing, as
// `(1 / 0)` passes too. An empty body fails.
bool Macros::MayBeConstant(std::string_view text,
                           const KnownWord& known) const {
  Tokens body(text);
  for (size_t i = 0;; ++i) {
    const Token& token = body.Peek(i);
    switch (token.kind) {
      case Token::Kind::kEnd:
        return i > 0;
      case Token::Kind::kString:
        return false;
      case Token::Kind::kNumber:
        if (token.text.find('.') != std::string_view::npos) return false;
        break;
      case Token::Kind::kWord:
        if (i > 0 && (body.Is("struct", i - 1) || body.Is("union", i - 1) ||
                      body.Is("enum", i - 1))) {
          break;  // A tag.
        }
        if (!macros_.count(token.text) && !known(token.text) &&
            token.text != "sizeof" && token.text != "_Alignof" &&
            token.text != "__alignof__" && token.text != "__extension__") {
          return false;
        }
        break;
      case Token::Kind::kPunct:
        if (token.text == "{" || token.text == ";" || token.text == "=") {
          return false;
        }
        break;
      default:
        break;
    }
  }
}

std::optional<Integer> Macros::ValueOf(Macro* macro, ExpressionContext* context,
                                       const KnownWord& known) {
  if (macro->tried) return macro->value;
  // Set before evaluating, so a failure is remembered too. With LOOP_A as `LOOP_B` and LOOP_B as
  // `LOOP_A + 1`, the inner lookup of LOOP_A finds nothing, and both end with no value.
  macro->tried = true;
  macro->expanding = true;
  try {
    // Most macros are no constants, and are told so without a fault.
    if (MayBeConstant(macro->body, known)) {
      Tokens body(macro->body);
      Integer value = Evaluate(&body, context);
      // Tokens left over, as in `1, 2`, mean that the body as a whole is no constant.
      if (body.Peek().kind == Token::Kind::kEnd) macro->value = value;
    }
  } catch (const Error&) {
    // No constant.
  }
  macro->expanding = false;
  return macro->value;
}

namespace {

// `body` without the blanks around it, when that is one identifier;
// empty otherwise.
std::string_view Identifier(std::string_view body) {
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) {
    body.remove_prefix(1);
  }
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) {
    body.remove_suffix(1);
  }
  if (body.empty() || (body[0] >= '0' && body[0] <= '9')) return {};
  for (char c : body) {
    bool word = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9');
    if (!word) return {};
  }
  // The result points into the macro's body and copies nothing.
  return body;
}

}  // namespace

std::vector<std::pair<std::string, std::string_view>> Macros::Words() const {
  std::vector<std::pair<std::string, std::string_view>> words;
  for (const auto& [name, macro] : macros_) {
    if (!macro.reported) continue;
    std::string_view word = Identifier(macro.body);
    if (!word.empty()) words.emplace_back(name, word);
  }
  return words;
}

std::vector<std::pair<std::string, Integer>> Macros::Constants(
    ExpressionContext* context, const KnownWord& known) {
  std::vector<std::pair<std::string, Integer>> constants;
  for (const std::string& name : order_) {
    auto macro = macros_.find(name);
    if (macro == macros_.end() || !macro->second.reported) continue;
    macro->second.reported = false;  // Once, defined again or not.
    std::optional<Integer> value = ValueOf(&macro->second, context, known);
    if (value) constants.emplace_back(name, *value);
  }
  return constants;
}

}  // namespace c
