#include "shape_cache.h"

#include "error.h"
#include "json_writer.h"
#include "record.h"

std::string_view ShapeCache::Key(const json::Value& data_type,
                                 std::string* compact) {
  if (!data_type.source().empty()) return data_type.source();
  *compact = json::ToText(data_type);
  return *compact;
}

const Shape* ShapeCache::Find(const json::Value& data_type) {
  std::string compact;
  std::string_view key = Key(data_type, &compact);
  // A structure's calls name it again and again: comparing with the last
  // one found costs less than hashing its text.
  if (last_ != nullptr && key == last_->first) return last_->second;
  auto kept = kept_.find(key);
  if (kept == kept_.end()) return nullptr;
  last_ = &*kept;
  return kept->second;
}

const Shape* ShapeCache::Keep(const json::Value& data_type) {
  if (kept_.size() >= kMaxKept) return nullptr;
  json::Value description = json::DeepCopy(data_type, &arena_);
  // Checked already: it is built again from the copy, whose names last.
  auto* shape =
      const_cast<Shape*>(BuildRecord(description, Place(), &arena_, this));
  shape->lasting = true;
  std::string compact;
  kept_.emplace(std::string(Key(data_type, &compact)), shape);
  return shape;
}

const Shape* ShapeOf(const json::Value& data_type, const Place& where,
                     Arena* arena, ShapeCache* shapes) {
  if (data_type.is_array()) RefuseDescription(data_type, where);
  if (data_type.is_object()) {
    // A kept shape's description was found sound when it was built.
    if (shapes != nullptr) {
      if (const Shape* kept = shapes->Find(data_type)) return kept;
    }
    if (RecordFields(data_type) == nullptr) {
      RefuseDescription(data_type, where);
    }
    const Shape* built = BuildRecord(data_type, where, arena, shapes);
    if (shapes == nullptr) return built;
    const Shape* kept = shapes->Keep(data_type);
    return kept != nullptr ? kept : built;
  }
  return NamedShape(data_type, shapes);
}

const Shape* ShapeCache::Name(const json::Value& name,
                              const json::Value& data_type,
                              const Place& where) {
  if (!name.is_string() || name.text().empty()) {
    throw Error(where.Message("a type's name is a string, not empty"));
  }
  if (NamedShape(name, this) != nullptr) {
    throw Error(where.Message("the type name " + TextForMessage(name) +
                              " is taken: a name once given keeps its "
                              "meaning for the session"));
  }
  if (CountNamed() >= kMaxNamed) {
    throw Error(where.Message("a session names at most " +
                              std::to_string(kMaxNamed) + " types"));
  }
  // Found sound where nothing lasts, so that a faulty description leaves
  // nothing behind; then built from a copy that lasts, as a kept shape is.
  Arena trial;
  BuildNamed(data_type, where, &trial);
  json::Value lasting = json::DeepCopy(data_type, &arena_);
  const Shape* shape = BuildNamed(lasting, where, &arena_);
  named_.emplace(arena_.CopyText(name.text()), shape);
  return shape;
}

const Shape* ShapeCache::BuildNamed(const json::Value& data_type,
                                    const Place& where, Arena* arena) {
  const Shape* shape;
  if (RecordFields(data_type) != nullptr) {
    auto* built =
        const_cast<Shape*>(BuildRecord(data_type, where, arena, this));
    built->lasting = true;
    shape = built;
  } else {
    shape = ShapeOf(data_type, where, arena, this);
    if (shape == nullptr) {
      throw Error(where.Message("unknown type " + TextForMessage(data_type)));
    }
  }
  if (shape->is_void()) {
    throw Error(where.Message("a type name cannot stand for void"));
  }
  return shape;
}
