#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "answer.h"
#include "arrays.h"
#include "description.h"
#include "error.h"
#include "json_writer.h"
#include "members.h"
#include "native_call.h"
#include "types.h"
#include "values.h"

namespace {

// The members of a description of what is at an address (alloc's object,
// or read's and write's "as").
struct Description {
  const json::Value* data_type = nullptr;
  const json::Value* count = nullptr;
  const json::Value* value = nullptr;
  const json::Value* is_text = nullptr;
  const json::Value* encoding = nullptr;
  const json::Value* exact = nullptr;
};

// `known`: the members that the request's description may hold.
Description ReadDescription(const json::Value& object, KnownMembers known,
                            const Place& where) {
  if (!object.is_object()) {
    throw Error(
        where.Message("a description must be an object with data_type"));
  }
  RefuseUnknownMembers(object, known, where);
  Description found;
  for (const json::Member& member : object.object()) {
    std::string_view key = member.key;
    if (key == "data_type") {
      found.data_type = &member.value;
    } else if (key == "count") {
      found.count = &member.value;
    } else if (key == "value") {
      found.value = &member.value;
    } else if (key == "is_text") {
      found.is_text = &member.value;
    } else if (key == "encoding") {
      found.encoding = &member.value;
    } else if (key == "exact") {
      found.exact = &member.value;
    }
  }
  if (found.data_type == nullptr) throw Error(where.Message("'data_type'"));
  return found;
}

// The shape of a type that memory can hold: a name of the table or a
// structure, not void.
const Shape& TypeOf(const json::Value& data_type, const Place& where,
                    ShapeCache* shapes, Arena* arena) {
  const Shape* shape = ShapeOf(data_type, where, arena, shapes);
  if (shape == nullptr) {
    throw Error(where.Message("unknown type " + TextForMessage(data_type)));
  }
  if (shape->is_void()) {
    throw Error(where.Message("void has no values to hold"));
  }
  return *shape;
}

// An address: an unsigned long, as handles travel.
uintptr_t ReadAddress(const json::Value& value, const Place& where) {
  if (value.kind() != json::Value::Kind::kInteger || value.negative() ||
      value.is_big()) {
    throw Error(where.Message(
        "an address is an integer from 0 to 18446744073709551615"));
  }
  return static_cast<uintptr_t>(value.magnitude());
}

// An address that has something to read or write.
void* RequireNonNull(uintptr_t address, const Place& where) {
  if (address == 0) {
    throw Error(where.Message("the null address holds nothing"));
  }
  return reinterpret_cast<void*>(address);
}

// A count of elements, 0 or more, of which `shape` holds `max_bytes` at
// most.
size_t ReadElementCount(const json::Value& count, const Shape& shape,
                        size_t max_bytes, const Place& where) {
  if (count.kind() != json::Value::Kind::kInteger || count.negative() ||
      count.is_big() || count.magnitude() > max_bytes / shape.size) {
    throw Error(
        where.Message("count must be an integer from 0 to " +
                      std::to_string(max_bytes / shape.size) + " (" +
                      std::to_string(max_bytes) + " bytes of " +
                      (shape.is_struct() ? "the structure"
                                         : std::string(shape.scalar->name())) +
                      ")"));
  }
  return count.magnitude();
}

// What `description` (with a value) makes of `count` elements (or one,
// not counted) of `shape`, in `bytes` (zero beforehand), as a box does.
void ConvertDescribed(const Description& description, const Shape& shape,
                      bool counted, size_t count, void* bytes,
                      const Place& where) {
  Encoding encoding = ReadEncoding(description.encoding, shape, counted, where);
  if (description.value == nullptr) return;
  if (counted) {
    ConvertElements(*description.value, shape, count, encoding, bytes, where);
  } else {
    ConvertInto(*description.value, shape, bytes, where);
  }
}

json::Value LayoutOf(const Shape& shape, Arena* arena);

// The layout entries of the named fields of a record of `shape` that
// starts `base` bytes into the outer one: an anonymous member's are the
// outer record's.
void AppendFieldLayouts(const Shape& shape, size_t base, Arena* arena,
                        std::vector<json::Value>* fields) {
  for (const Field& field : shape.fields) {
    if (field.is_anonymous()) {
      AppendFieldLayouts(*field.shape, base + field.offset, arena, fields);
      continue;
    }
    if (field.name.empty()) continue;  // An unnamed bit field: padding.
    std::vector<json::Member> entry = {
        {"name", json::Value::String(arena->CopyText(field.name))},
        {"offset", json::Value::Unsigned(base + field.offset)},
        {"size", json::Value::Unsigned(field.elements() * field.shape->size)},
    };
    if (field.is_bit_field) {
      entry.push_back(
          {"bit_offset", json::Value::Unsigned(8 * base + field.bit_offset)});
      entry.push_back({"bits", json::Value::Unsigned(field.bits)});
    }
    if (field.count != 0 || field.flexible) {
      entry.push_back({"count", json::Value::Unsigned(field.count)});
    }
    if (field.shape->is_struct()) {
      entry.push_back(
          {"fields", *LayoutOf(*field.shape, arena).Find("fields")});
    }
    fields->push_back(
        json::Value::Object(arena->Copy(std::span<const json::Member>(entry))));
  }
}

// {"size": S, "align": A, "fields": [...]} (fields for a structure).
json::Value LayoutOf(const Shape& shape, Arena* arena) {
  std::vector<json::Member> members = {
      {"size", json::Value::Unsigned(shape.size)},
      {"align", json::Value::Unsigned(shape.align)},
  };
  if (shape.is_struct()) {
    std::vector<json::Value> fields;
    AppendFieldLayouts(shape, 0, arena, &fields);
    members.push_back({"fields", json::Value::Array(arena->Copy(
                                     std::span<const json::Value>(fields)))});
  }
  return json::Value::Object(
      arena->Copy(std::span<const json::Member>(members)));
}

// The address a read or a write names (not null) and the description of
// what is there, its "as".
Description ReadTarget(const json::Member& member, const json::Value& request,
                       KnownMembers known, const Place& where, void** address) {
  *address = RequireNonNull(ReadAddress(member.value, where), where);
  const json::Value* as = request.Find("as");
  if (as == nullptr) throw Error(where.Message("'as'"));
  return ReadDescription(*as, known, where);
}

// Throws Error, naming `where`, when `bytes` at `address` reach further
// than `reach` lets them.
void RequireWithin(uintptr_t address, size_t bytes,
                   const SessionMemory::Reach& reach, const Place& where) {
  if (bytes <= reach.bytes) return;
  throw Error(where.Message(
      std::to_string(bytes) + " bytes at " + std::to_string(address) +
      (reach.inside ? " run past the end of its allocation, "
                    : " run into an allocation, ") +
      std::to_string(reach.bytes) + " bytes from there"));
}

// What a read request answers: what is at the address, read as a pointer
// result of that description would be. Within an allocation, it reads no
// further than its end.
json::Value Read(const json::Member& member, const json::Value& request,
                 const SessionMemory& memory, ShapeCache* shapes,
                 Arena* arena) {
  const Place where("read");
  RawResult raw;
  Description description = ReadTarget(
      member, request, {"data_type", "count", "is_text", "encoding", "exact"},
      where, &raw.address);
  ResultSpec read_as;
  read_as.shape = &TypeOf(*description.data_type, where, shapes, arena);
  read_as.is_pointer = true;
  if (description.exact != nullptr) {
    read_as.exact = ReadExact(*description.exact, where);
  }
  if (description.is_text != nullptr && description.is_text->Truth()) {
    if (!read_as.shape->is_char() || description.count != nullptr) {
      throw Error(where.Message("is_text is only for a char, without count"));
    }
    read_as.is_text = true;
  }
  CountBudget budget;
  size_t count = 1;
  read_as.encoding = ReadEncoding(description.encoding, *read_as.shape,
                                  description.count != nullptr, where);
  if (description.count != nullptr) {
    count = ReadCount(*description.count, where, 0);
    budget.Take(count, *read_as.shape, where, read_as.encoding);
  }
  auto address = reinterpret_cast<uintptr_t>(raw.address);
  SessionMemory::Reach reach = memory.ReachAt(address);
  if (read_as.is_text) {
    // A text ends at its NUL, which must come before the allocation does.
    if (reach.inside && std::memchr(raw.address, 0, reach.bytes) == nullptr) {
      throw Error(where.Message("the text at " + std::to_string(address) +
                                " has no NUL before the end of its "
                                "allocation, " +
                                std::to_string(reach.bytes) +
                                " bytes from there"));
    }
  } else {
    RequireWithin(address, count * read_as.shape->size, reach, where);
  }
  if (description.count != nullptr && count == 0) {
    // No elements: an empty array, or an empty text.
    return ReadElements(raw.address, *read_as.shape, 0, read_as.encoding,
                        arena);
  }
  read_as.count = description.count != nullptr ? count : 0;
  return ReadResult(raw, read_as, arena);
}

// Writes what a box of the write request's description holds, made whole
// first, so that a fault writes nothing; within an allocation, nothing
// past its end.
void Write(const json::Member& member, const json::Value& request,
           const SessionMemory& memory, ShapeCache* shapes, Arena* arena) {
  const Place where("write");
  void* address;
  Description description =
      ReadTarget(member, request, {"data_type", "count", "value", "encoding"},
                 where, &address);
  const Shape& shape = TypeOf(*description.data_type, where, shapes, arena);
  if (description.value == nullptr) throw Error(where.Message("'value'"));
  bool counted = description.count != nullptr;
  size_t count = counted ? ReadCount(*description.count, where, 0) : 1;
  CountBudget budget;
  budget.Take(count, shape, where,
              ReadEncoding(description.encoding, shape, counted, where));
  auto at = reinterpret_cast<uintptr_t>(address);
  RequireWithin(at, count * shape.size, memory.ReachAt(at), where);
  void* bytes = arena->AllocateZeroed(std::max<size_t>(count * shape.size, 1));
  ConvertDescribed(description, shape, counted, count, bytes, where);
  std::memcpy(address, bytes, count * shape.size);
}

}  // namespace

SessionMemory::~SessionMemory() {
  for (const auto& [address, allocation] : live_) {
    GiveBack(reinterpret_cast<void*>(address));
  }
}

void SessionMemory::UseShared(char* base, size_t size) {
  shared_ = std::make_unique<RegionHeap>(base, size);
}

void SessionMemory::GiveBack(void* bytes) {
  if (shared_ == nullptr || !shared_->Free(bytes)) std::free(bytes);
}

SessionMemory::Reach SessionMemory::ReachAt(uintptr_t address) const {
  auto after = live_.upper_bound(address);
  if (after != live_.begin()) {
    const auto& [start, allocation] = *std::prev(after);
    size_t offset = address - start;
    if (offset < allocation.room) {
      return {offset < allocation.size ? allocation.size - offset : 0, true};
    }
  }
  if (after == live_.end()) return {SIZE_MAX, false};
  return {after->first - address, false};
}

uintptr_t SessionMemory::Alloc(const json::Value& request, ShapeCache* shapes,
                               Arena* arena) {
  const Place where("alloc");
  Description description = ReadDescription(
      request, {"data_type", "count", "value", "encoding"}, where);
  const Shape& shape = TypeOf(*description.data_type, where, shapes, arena);
  bool counted = description.count != nullptr;
  size_t count = counted ? ReadElementCount(*description.count, shape,
                                            kMaxAllocation, where)
                         : 1;
  size_t size = count * shape.size;
  // Aligned for the type and for any scalar; no elements still make an
  // address of their own.
  size_t align = std::max(shape.align, alignof(std::max_align_t));
  size_t room = std::max<size_t>((size + align - 1) / align * align, align);
  size_t held = room + kBookkeeping;
  if (held > kMaxTotal - total_) {
    throw Error(
        where.Message("the session's allocations would hold more than " +
                      std::to_string(kMaxTotal) + " bytes together (" +
                      std::to_string(total_) + " now)"));
  }
  void* bytes = shared_ != nullptr ? shared_->Allocate(room, align) : nullptr;
  if (bytes == nullptr) bytes = std::aligned_alloc(align, room);
  if (bytes == nullptr) throw std::bad_alloc();
  std::memset(bytes, 0, room);
  try {
    ConvertDescribed(description, shape, counted, count, bytes, where);
  } catch (...) {
    GiveBack(bytes);
    throw;
  }
  auto address = reinterpret_cast<uintptr_t>(bytes);
  live_.emplace(address, Allocation{size, room});
  total_ += held;
  return address;
}

void SessionMemory::Free(uintptr_t address) {
  auto live = live_.find(address);
  if (live == live_.end()) {
    throw Error(
        "free: " + std::to_string(address) +
        " is no allocation of this session's (or it was freed already)");
  }
  GiveBack(reinterpret_cast<void*>(address));
  total_ -= live->second.room + kBookkeeping;
  live_.erase(live);
}

namespace {

// The values of many reads in one request, {"reads": [{"read": ADDRESS,
// "as": {...}}, ...]}, in order. Throws Error as Read, naming the read by
// its place from 1, and for what is no list of reads.
json::Value ReadMany(const json::Value& reads, const SessionMemory& memory,
                     ShapeCache* shapes, Arena* arena) {
  if (!reads.is_array() || reads.array().size() > kMaxCount) {
    throw Error("reads: a list of at most " + std::to_string(kMaxCount) +
                " reads, each {\"read\": ADDRESS, \"as\": {...}}");
  }
  std::span<const json::Value> each = reads.array();
  auto* values = static_cast<json::Value*>(
      arena->Allocate(each.size() * sizeof(json::Value)));
  for (size_t i = 0; i < each.size(); ++i) {
    const Place where("reads", i + 1);
    const json::Member* read = nullptr;
    if (each[i].is_object()) {
      RefuseUnknownMembers(each[i], {"read", "as"}, where);
      for (const json::Member& member : each[i].object()) {
        if (member.key == "read") read = &member;
      }
    }
    if (read == nullptr) {
      throw Error(
          where.Message("a read is {\"read\": ADDRESS, \"as\": {...}}"));
    }
    try {
      new (&values[i]) json::Value(Read(*read, each[i], memory, shapes, arena));
    } catch (const Error& e) {
      throw Error(where.Message(e.message()));
    }
  }
  return json::Value::Array({values, each.size()});
}

}  // namespace

void SessionMemory::Serve(const json::Member& member,
                          const json::Value& request, ShapeCache* shapes,
                          Arena* arena, std::string* answer) {
  json::Value result;
  std::string_view kind = member.key;
  if (kind == "alloc") {
    result = json::Value::Unsigned(Alloc(member.value, shapes, arena));
  } else if (kind == "free") {
    Free(ReadAddress(member.value, Place("free")));
  } else if (kind == "layout") {
    result =
        LayoutOf(TypeOf(member.value, Place("layout"), shapes, arena), arena);
  } else if (kind == "read") {
    result = Read(member, request, *this, shapes, arena);
  } else if (kind == "write") {
    Write(member, request, *this, shapes, arena);
  } else if (kind == "reads") {
    result = ReadMany(member.value, *this, shapes, arena);
  }
  answer->assign("{\"result\": ");
  if (!json::AppendTextWithin(result, kMaxAnswer, answer)) {
    FailTooLong("response");
  }
  answer->append("}\n");
}
