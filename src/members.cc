#include "members.h"

#include <algorithm>
#include <string>
#include <vector>

#include "types.h"

namespace {

// The edits (a byte inserted, removed, replaced, or two neighbours swapped)
// that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the usual table: the one before the last is what a swap
  // looks back to.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1),
      row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// The known member closest to `key`, when it is within two edits and those
// change less than half of the longer name; empty otherwise.
std::string_view Nearest(std::string_view key, KnownMembers known) {
  std::string_view nearest;
  size_t best = 3;
  for (std::string_view name : known) {
    // No fewer edits than the lengths differ by: a long key costs nothing.
    if (key.size() > name.size() + 2 || name.size() > key.size() + 2) continue;
    size_t distance = EditDistance(key, name);
    if (distance < best && 2 * distance < std::max(key.size(), name.size())) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

// A key as messages show it: its JSON text, cut short.
std::string Quoted(std::string_view key) {
  return TextForMessage(json::Value::String(key));
}

}  // namespace

std::string UnknownMember(std::string_view key, KnownMembers known,
                          const Place& where) {
  std::string what = "unknown member " + Quoted(key);
  std::string_view nearest = Nearest(key, known);
  if (!nearest.empty()) {
    what.append(" (did you mean ").append(Quoted(nearest)).append("?)");
  }
  return where.Message(what);
}

void FailUnknownMember(std::string_view key, KnownMembers known,
                       const Place& where) {
  throw Error(UnknownMember(key, known, where));
}

void RefuseUnknownMembers(const json::Value& object, KnownMembers known,
                          const Place& where) {
  for (const json::Member& member : object.object()) {
    if (std::find(known.begin(), known.end(), member.key) == known.end()) {
      FailUnknownMember(member.key, known, where);
    }
  }
}

const json::Value& RequiredMember(const json::Value& object,
                                  std::string_view key, const Place& where) {
  const json::Value* member = object.Find(key);
  if (member == nullptr) {
    throw Error(where.Message("'" + std::string(key) + "'"));
  }
  return *member;
}
