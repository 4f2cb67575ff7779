#ifndef LIBCALL_MEMBERS_H_
#define LIBCALL_MEMBERS_H_

// Members that an object of a request does not know, or lacks. A session
// refuses unknown ones, so that a misspelt member is an error rather than
// a different call; so do the extensions' own descriptions everywhere.

#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

// The members an object may hold.
using KnownMembers = std::initializer_list<std::string_view>;

// The message that `key` is not one of `known`, naming `where`, with the
// nearest of them offered when one is close ("parameter 2: unknown member
// \"is_txt\" (did you mean \"is_text\"?)"). Throws std::bad_alloc only.
std::string UnknownMember(std::string_view key, KnownMembers known,
                          const Place& where);

// Throws Error with UnknownMember's message.
[[noreturn]] void FailUnknownMember(std::string_view key, KnownMembers known,
                                    const Place& where);

// Throws as FailUnknownMember for the first member of `object` whose key is
// not one of `known`; nothing for a non-object.
void RefuseUnknownMembers(const json::Value& object, KnownMembers known,
                          const Place& where);

// The member `key` of `object`, which must be there. Throws Error, naming
// `where` and the member, when it is not.
const json::Value& RequiredMember(const json::Value& object,
                                  std::string_view key, const Place& where);

#endif  // LIBCALL_MEMBERS_H_
