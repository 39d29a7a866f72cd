/*
 * Writes a photo's marks into the photos, tags and photo_tags tables, removes them again, and
 * lists tags by use. Both writers bring the folder to one spelling first, so they address the same
 * row, and finish by dropping tags without links inside the same transaction.
 */
#include "core/UMarksIndex.h"

namespace orvid {
namespace {

constexpr const char* kDropUnusedTags = "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM photo_tags)";

// The folder as stored: without a trailing separator, the root staying "/".
std::string StoredFolder(const std::string& folder) {
  // "/a/b//" becomes "/a/b"; the size check keeps "/" from becoming empty.
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

void IndexPhotoMarks(TCatalogDb& index, const std::string& folder, const std::string& file, const TPhotoMarks& marks,
                     std::int64_t size, std::int64_t modified) {
  TPhotoMarks normal = marks;
  normal.Normalize();
  const std::string where = StoredFolder(folder);
  index.InTransaction([&] {
    index.ExecSQL("INSERT OR IGNORE INTO photos (folder, file) VALUES (:folder, :file)", {where, file});
    // The id is queried rather than taken from the insert, because the row may have existed
    // already and the insert then adds nothing.
    const std::int64_t id =
        index.QueryInt("SELECT id FROM photos WHERE folder = :folder AND file = :file", {where, file});
    index.ExecSQL(
        "UPDATE photos SET size = :size, modified = :modified, rating = :rating, label = :label, status = :status "
        "WHERE id = :id",
        {size, modified, std::int64_t{normal.Rating}, std::int64_t{normal.Color}, std::int64_t{normal.Status}, id});
    // Links are rebuilt from nothing, so a tag taken off the photo loses its link.
    index.ExecSQL("DELETE FROM photo_tags WHERE photo_id = :id", {id});
    for (const std::string& tag : normal.Tags) {
      index.ExecSQL("INSERT OR IGNORE INTO tags (name) VALUES (:name)", {tag});
      const std::int64_t tagId = index.QueryInt("SELECT id FROM tags WHERE name = :name", {tag});
      index.ExecSQL("INSERT OR IGNORE INTO photo_tags (photo_id, tag_id) VALUES (:photo, :tag)", {id, tagId});
    }
    // This must follow the new links: run between the delete and the inserts, it would drop tags
    // that only this photo uses.
    index.ExecSQL(kDropUnusedTags);
  });
}

void ForgetPhoto(TCatalogDb& index, const std::string& folder, const std::string& file) {
  const std::string where = StoredFolder(folder);
  index.InTransaction([&] {
    // The photo's tag links go with it (ON DELETE CASCADE; foreign keys are on).
    index.ExecSQL("DELETE FROM photos WHERE folder = :folder AND file = :file", {where, file});
    index.ExecSQL(kDropUnusedTags);
  });
}

std::vector<std::string> TagsByUse(TCatalogDb& index) {
  // The inner join leaves out tags without links, and the count per tag is its number of links.
  return index.QueryColumn(
      "SELECT t.name FROM tags t JOIN photo_tags p ON p.tag_id = t.id GROUP BY t.id "
      "ORDER BY COUNT(*) DESC, t.name COLLATE NOCASE");
}

}  // namespace orvid
