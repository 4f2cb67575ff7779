#ifndef LIBCALL_RECORD_H_
#define LIBCALL_RECORD_H_

// A record's description read into its shape: {"struct": [FIELD, ...]} or
// {"union": [FIELD, ...]}, with "pack", "packed" and "align"; each FIELD
// {"name", "data_type", "count", "bits", "align"}. A plain structure is
// laid out by libffi; any other (record_layout.h) here, passed by value as
// its stand-in (stand_in.h).

#include "arena.h"
#include "error.h"
#include "json.h"
#include "shape.h"

// The fields of a record's description, {"struct": [...]} or {"union":
// [...]}, or null for any other value. Does not throw.
const json::Value* RecordFields(const json::Value& data_type);

// The shape of the record `data_type` (one RecordFields finds fields in),
// built in `arena`, its fields' type names looked up in `names` too (when
// given). Throws Error, naming `where`, for a member it does not know, a
// struct and a union at once, a pack or alignment that is no power of two
// from 1 to 4096, and for faulty fields as ShapeOf says.
const Shape* BuildRecord(const json::Value& data_type, const Place& where,
                         Arena* arena, const NamedTypes* names);

#endif  // LIBCALL_RECORD_H_
