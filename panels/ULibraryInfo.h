#pragma once
#include <QImage>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controls/foundation/UDockLayout.h"
#include "core/UPhotoMarks.h"
#include "decode/UMetadata.h"
#include "core/USignal.h"

class QPlainTextEdit;

namespace orvid {

class THistogramView;
class TMarkDots;
class TMetadataView;
class TStarRating;
class TStatusStrip;
class TTagBox;

// A label that wraps its text at its width (inside a word only where the word alone is wider)
// and grows by a line for each further line, so that nothing is cut; the full text is also its
// hint. `oneLine` is its height with one line.
class TWrappedLabel : public QLabel {
 public:
  TWrappedLabel(QWidget* parent, double oneLine) : QLabel(parent), oneLine_(oneLine) {}
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }
  int LineCount() const { return lines_; }
  // A text made of items joined by this separator breaks between items (the separator left out
  // at the break), and inside an item only where the item alone is wider than the label.
  void SetItemSeparator(const QString& separator);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  QString full_;
  QString separator_;
  double oneLine_;
  int lines_ = 1;
};

// The right-hand panel of the library: the selected photo's file name, histogram, shot line and
// foldable metadata, and the editors of its marks (rating, colour label, status, tags, notes).
// It reads and writes nothing itself: the owner feeds it and is told through OnMarksChanged when
// the user edited a mark, then reads CurrentMarks.
class TLibraryInfo : public TVertScrollBox {
  Q_OBJECT
 public:
  static constexpr int kNotesDelayMs = 800;

  explicit TLibraryInfo(QWidget* parent = nullptr);
  ~TLibraryInfo() override;

  // The file name and preview (a null image for none); nothing happens when both are the ones
  // shown (the same image: QImage::cacheKey).
  void ShowPhoto(const std::string& fileName, const QImage& bitmap);
  // The words under the name of a photo that another computer is renaming (why nothing can be
  // written for it); empty hides them.
  void ShowRenaming(const std::string& words);
  // The shot line and metadata sections; null clears both. Metadata without sections shows one
  // line: "no metadata", or, `unreadable`, that the file's facts cannot be read.
  void ShowMetadata(const TPhotoMetadata* metadata, bool unreadable = false);
  // Fills the editors without reporting anything (a pending notes edit is dropped: flush first)
  // and enables or disables them.
  void ShowMarks(const TPhotoMarks& marks, bool enabled);
  // The marks as the editors show them, normalised.
  TPhotoMarks CurrentMarks() const;
  // The known tags offered while typing (most used first).
  void SetTagSuggestions(const std::vector<std::string>& tags);
  // Reports a pending notes edit and a tag being typed now.
  void FlushPending();
  void ApplyLanguage();

  // What the shot summary is made of, as the metadata gives it (kept to say the line again in
  // another language).
  struct TShotFacts {
    std::string Focal, Aperture, Exposure;
    bool HasIso = false;
    double IsoNumber = 0;  // not finite: the value is the camera's text
    std::string IsoValue;
    std::string Balance;  // the camera's word
  };
  static TShotFacts ShotFactsOf(const TPhotoMetadata& metadata);
  // The shot summary of metadata: focal length, aperture, ISO, exposure time, white balance (named
  // as such, its word in the current language where we know it).
  static std::string ShotLine(const TShotFacts& facts);
  static std::string ShotLine(const TPhotoMetadata& metadata) { return ShotLine(ShotFactsOf(metadata)); }
  // A camera's white-balance word ("Auto", "MANUAL", "Daylight") in the current language, for the
  // words we know; any other as the camera gave it.
  static std::string WhiteBalanceWord(const std::string& word);

  // The notes commit: reports a notes edit when one is pending (the timer runs). The timer's
  // interval may be shortened by tests.
  void CommitNotes();
  QTimer* NotesTimer() { return &FNotesTimer; }

  TSignal<void()> OnMarksChanged;

  TWrappedLabel* NameLabel() const { return FName; }
  TWrappedLabel* RenamingLabel() const { return FRenaming; }
  THistogramView* Histogram() const { return FHistogram; }
  TWrappedLabel* ShotLabel() const { return FShot; }
  TMetadataView* Metadata() const { return FMeta; }
  TStarRating* Stars() const { return FStars; }
  TMarkDots* Dots() const { return FDots; }
  TStatusStrip* Status() const { return FStatus; }
  TTagBox* TagBox() const { return FTagBox; }
  QPlainTextEdit* Notes() const { return FNotes; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Stack(QWidget* child, double height, double gap);
  QLabel* Caption();
  void SetTexts();
  void MarksChanged();
  void NotesTyped();

  TWrappedLabel* FName = nullptr;
  TWrappedLabel* FRenaming = nullptr;
  THistogramView* FHistogram = nullptr;
  TWrappedLabel* FShot = nullptr;
  TMetadataView* FMeta = nullptr;
  // What the shot line was made of, to say it again in another language.
  std::optional<TShotFacts> FShotFacts;
  QLabel* FCaptionRating = nullptr;
  QLabel* FCaptionColor = nullptr;
  QLabel* FCaptionStatus = nullptr;
  QLabel* FCaptionTags = nullptr;
  QLabel* FCaptionNotes = nullptr;
  TStarRating* FStars = nullptr;
  TMarkDots* FDots = nullptr;
  TStatusStrip* FStatus = nullptr;
  TTagBox* FTagBox = nullptr;
  QPlainTextEdit* FNotes = nullptr;
  QTimer FNotesTimer;
  bool FUpdatingMarks = false;
  double FNextY = 12;
  std::string FShownName;
  qint64 FShownBitmap = 0;  // cacheKey of the image last shown, 0 none
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
