/*
 * Shows one photo's facts and edits its marks, in a scrolling column built once by the
 * constructor. Photo, metadata and marks come in through the Show methods; edits go out through
 * MarksChanged, a bare notice, after which CurrentMarks gathers the values from the editors.
 * FUpdatingMarks keeps a fill by ShowMarks from passing for an edit. Notes are reported with a
 * delay, and the running timer is the only record that an edit is pending, so FlushPending has to
 * come before ShowMarks when the photo changes. The wrapped labels break their own text and set
 * their own height.
 */
#include "panels/ULibraryInfo.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "controls/UHistogramView.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UText.h"
#include "panels/UMetadataView.h"
#include "panels/UTagBox.h"
#include "render/UHistogram.h"

namespace orvid {

namespace {

constexpr double kSide = 12;
// ShotLine joins with it and FShot splits at it, so both must use this one text for the line to
// break between facts.
const char* const kSeparator = "   \xC2\xB7   ";  // three blanks, a middle dot, three blanks

// Drops the alpha byte and pads to six hex digits: 0xFF0A0B0C gives #0a0b0c. A pixelSize of 0
// leaves the font size out of the sheet.
QString LabelSheet(std::uint32_t argb, int pixelSize) {
  QString sheet = QString("QLabel { color: #%1;").arg(argb & 0xFFFFFF, 6, 16, QChar('0'));
  if (pixelSize > 0) sheet += QString(" font-size: %1px;").arg(pixelSize);
  return sheet + " }";
}

// The first item of that name in the section of that kind, or null.
const TMetaItem* FindItem(const TPhotoMetadata& metadata, TMetaKind kind, std::string_view name) {
  const TMetaSection* section = metadata.Find(kind);
  if (section == nullptr) return nullptr;
  for (const TMetaItem& item : section->Items())
    if (item.Name == name) return &item;
  return nullptr;
}

// Its value, or empty.
std::string FindValue(const TPhotoMetadata& metadata, TMetaKind kind, std::string_view name) {
  const TMetaItem* item = FindItem(metadata, kind, name);
  return item != nullptr ? item->Value : std::string();
}

// An EXIF value of the shot line: empty when its number says 0 or less (an exposure time, aperture
// or focal length the camera did not record), as the status bar leaves those out.
std::string ShotValue(const TPhotoMetadata& metadata, std::string_view name) {
  const TMetaItem* item = FindItem(metadata, mkExif, name);
  // A number that is not finite keeps the item's text. So 0 gives an empty string, while 2.8 or
  // NaN gives Value.
  if (item == nullptr || (std::isfinite(item->Number) && item->Number <= 0)) return {};
  return item->Value;
}

// Also true for empty text, so the caller checks the length. A blank, a digit or a byte of a UTF-8
// letter makes it false.
bool AllCapitalsAZ(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// ---- TWrappedLabel

void TWrappedLabel::SetFullText(const QString& text) {
  // Kept apart from the label's own text, which Fit replaces with a broken copy; each new width
  // must start from the unbroken text.
  full_ = text;
  setToolTip(text);
  Fit();
}

void TWrappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

// A new font changes both the widths that decide the breaks and the line height, so the text is
// fitted again.
void TWrappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The style sheet sets the font once the label is polished.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Fit();
}

void TWrappedLabel::SetItemSeparator(const QString& separator) {
  separator_ = separator;
  Fit();
}

void TWrappedLabel::Fit() {
  const QMargins m = contentsMargins();
  const double room = width() - m.left() - m.right();
  QStringList lines;
  if (separator_.isEmpty()) {
    lines = WrapToWidth(full_, room, font());
  } else {
    // As many whole items on a line as fit; an item wider than a line wraps on its own lines.
    const QFontMetricsF metrics(font());
    QString line;
    for (const QString& item : full_.split(separator_)) {
      const QString joined = line.isEmpty() ? item : line + separator_ + item;
      // The first item of a line is taken unmeasured, even if too wide, and left to WrapToWidth.
      // With items 40 wide, a separator of 10 and room for 100, two items take 90 and stay
      // together; a third would need 140 and starts the next line, the separator dropped.
      if (line.isEmpty() || metrics.horizontalAdvance(joined) <= room) {
        line = joined;
        continue;
      }
      lines += WrapToWidth(line, room, font());
      line = item;
    }
    // The loop adds a line only when the next item is pushed out of it, so the last line is still
    // to be added.
    lines += WrapToWidth(line, room, font());
  }
  lines_ = static_cast<int>(lines.size());
  setText(lines.join(QChar('\n')));
  // The one-line height covers the first line, so only further lines add to it: 20 with three
  // lines at a spacing of 15.2 gives 20 + 16 * 2 = 52.
  const double height = oneLine_ + std::ceil(QFontMetricsF(font()).lineSpacing()) * (lines_ - 1);
  // Setting the height can bring a resize event and so another Fit; the comparison ends that
  // round. It compares with a whole number of pixels, so oneLine_ should be whole too.
  if (height != this->height()) SetWidgetBounds(this, QRectF(x(), y(), width(), height));
}

// ---- TLibraryInfo

TLibraryInfo::TLibraryInfo(QWidget* parent) : TVertScrollBox(parent) {
  setObjectName("libraryInfo");
  // With the bar always there, text that grows past the panel's height does not bring it up,
  // narrow the labels and wrap them anew.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Has to run before the first Stack, while FNextY still holds the top blank of 12.
  ContentLayout()->SetPadding(QMarginsF(0, FNextY, 0, 0));
  QWidget* content = Content();

  // The one-line height is given here and again to Stack; the two must agree, or the first Fit
  // changes the height just stacked.
  FName = new TWrappedLabel(content, 22);
  FName->setStyleSheet(LabelSheet(ThemeText, 13));
  FName->setWordWrap(false);
  Stack(FName, 22, 8);

  FRenaming = new TWrappedLabel(content, 18);
  FRenaming->setObjectName("renaming");
  FRenaming->setStyleSheet(LabelSheet(ThemeStatusInProgress, 12));
  FRenaming->setWordWrap(false);
  Stack(FRenaming, 18, 8);
  FRenaming->hide();

  FHistogram = new THistogramView(content);
  Stack(FHistogram, 110, 8);

  FShot = new TWrappedLabel(content, 20);
  FShot->SetItemSeparator(QString::fromUtf8(kSeparator));
  FShot->setStyleSheet(LabelSheet(ThemeText, 0));
  FShot->setWordWrap(false);
  Stack(FShot, 20, 16);

  FMeta = new TMetadataView(content);
  Stack(FMeta, 0, 16);

  FCaptionRating = Caption();
  FStars = new TStarRating(content);
  FLinks += FStars->OnChange.Connect([this] { MarksChanged(); });
  Stack(FStars, FStars->height(), 12);

  FCaptionColor = Caption();
  FDots = new TMarkDots(content);
  FLinks += FDots->OnChange.Connect([this] { MarksChanged(); });
  Stack(FDots, FDots->height(), 12);

  FCaptionStatus = Caption();
  FStatus = new TStatusStrip(content);
  FLinks += FStatus->OnChange.Connect([this] { MarksChanged(); });
  Stack(FStatus, FStatus->height(), 12);

  FCaptionTags = Caption();
  FTagBox = new TTagBox(content);
  FLinks += FTagBox->OnChange.Connect([this] { MarksChanged(); });
  Stack(FTagBox, FTagBox->height(), 12);

  FCaptionNotes = Caption();
  FNotes = new QPlainTextEdit(content);
  FNotes->setObjectName("notes");
  FNotes->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FNotes->installEventFilter(this);
  // This also fires for the setPlainText in ShowMarks; NotesTyped ignores it then.
  connect(FNotes, &QPlainTextEdit::textChanged, this, [this] { NotesTyped(); });
  Stack(FNotes, 84, 16);

  // Repeating, so that it still runs when it fires: the commit stops it.
  FNotesTimer.setSingleShot(false);
  FNotesTimer.setInterval(kNotesDelayMs);
  connect(&FNotesTimer, &QTimer::timeout, this, [this] { CommitNotes(); });

  // Needs all captions and editors made, as it writes to them without a null check.
  SetTexts();
  ShowMarks(TPhotoMarks::None(), false);
}

// A notes edit still pending is dropped here, not reported; the owner flushes first to keep it.
TLibraryInfo::~TLibraryInfo() {
  // The children outlive this body: leaving a field while the panel goes reports nothing.
  FNotes->removeEventFilter(this);
  disconnect(FNotes, nullptr, this, nullptr);
  FNotesTimer.stop();
}

// Children appear in the order of the calls. The width is held at 1 or more for content still
// narrower than the two side blanks.
void TLibraryInfo::Stack(QWidget* child, double height, double gap) {
  // The position given orders the child among the top-aligned ones.
  SetWidgetBounds(child, QRectF(kSide, FNextY, std::max(1.0, Content()->width() - 2 * kSide), height));
  ContentLayout()->Add(child, TAlign::Top, QMarginsF(kSide, 0, kSide, gap));
  // From 12, the name label (22 high, gap 8) moves the next child to 43. The extra 1 keeps
  // positions rising even where height and gap are both 0, so no two children share one.
  FNextY += height + gap + 1;
}

// Takes the next free place, so it must be called just before its editor is stacked. SetTexts
// gives it its words.
QLabel* TLibraryInfo::Caption() {
  auto* label = new QLabel(Content());
  label->setStyleSheet(LabelSheet(ThemeTextDim, 11));
  label->setWordWrap(false);
  Stack(label, 16, 2);
  return label;
}

void TLibraryInfo::SetTexts() {
  FCaptionRating->setText(QStr(LocText("marks.rating")));
  FCaptionColor->setText(QStr(LocText("marks.color")));
  FCaptionStatus->setText(QStr(LocText("marks.status")));
  FCaptionTags->setText(QStr(LocText("marks.tags")));
  FCaptionNotes->setText(QStr(LocText("marks.notes")));
  // Each name is the end of a text key: mcRed reads marks.color.red. A new colour needs a row here
  // and a text under its key.
  static const std::pair<TMarkColor, const char*> colours[] = {
      {mcNone, "none"},   {mcYellow, "yellow"}, {mcRed, "red"},       {mcOrange, "orange"},
      {mcGreen, "green"}, {mcAzure, "azure"},   {mcPurple, "purple"}, {mcWhite, "white"}};
  for (const auto& [colour, name] : colours) FDots->SetColorName(colour, LocText(std::string("marks.color.") + name));
  static const std::pair<TReviewStatus, const char*> statuses[] = {{rsUnset, "unset"},
                                                                   {rsApproved, "approved"},
                                                                   {rsInProgress, "inProgress"},
                                                                   {rsApproval, "approval"},
                                                                   {rsRejected, "rejected"}};
  for (const auto& [status, name] : statuses) FStatus->SetStatusName(status, LocText(std::string("marks.status.") + name));
  FTagBox->SetPlaceholder(QStr(LocText("marks.tagPlaceholder")));
}

// The shot line is worded again from the kept facts, so the metadata need not be passed again. The
// words of ShowRenaming came ready-made from the owner and are not renewed.
void TLibraryInfo::ApplyLanguage() {
  FMeta->ApplyLanguage();
  if (FShotFacts) FShot->SetFullText(QStr(ShotLine(*FShotFacts)));
  SetTexts();
}

void TLibraryInfo::ShowPhoto(const std::string& fileName, const QImage& bitmap) {
  // Copies of an image share the key until one is changed; a preview loaded afresh has another, so
  // its histogram is computed again even under the same name. An empty name with a null image
  // equals the starting state and returns at once.
  const qint64 key = bitmap.isNull() ? 0 : bitmap.cacheKey();
  if (fileName == FShownName && key == FShownBitmap) return;
  FShownName = fileName;
  FShownBitmap = key;
  FName->SetFullText(QStr(fileName));
  THistogram histogram;
  // Every failure ends in Clear, so the former photo's histogram does not stay under the new name.
  if (!bitmap.isNull() && ComputeBitmapHistogram(bitmap, histogram) && histogram.Samples > 0)
    FHistogram->SetHistogram(histogram);
  else
    FHistogram->Clear();
}

void TLibraryInfo::ShowRenaming(const std::string& words) {
  FRenaming->SetFullText(QStr(words));
  FRenaming->setVisible(!words.empty());
}

TLibraryInfo::TShotFacts TLibraryInfo::ShotFactsOf(const TPhotoMetadata& metadata) {
  TShotFacts facts;
  facts.Focal = ShotValue(metadata, "Focal Length");
  facts.Aperture = ShotValue(metadata, "F Number");
  facts.Exposure = ShotValue(metadata, "Exposure Time");
  // Read as an item, not through ShotValue, because ShotLine needs the number. A number of 0 goes
  // on to the maker note; NaN counts as present and leaves ShotLine the camera's text.
  const TMetaItem* item = FindItem(metadata, mkExif, "ISO");
  // A speed of 0 is none: the maker note's stands in for it, as for one the EXIF lacks.
  if (item != nullptr && !(std::isfinite(item->Number) && item->Number <= 0)) {
    facts.HasIso = true;
    facts.IsoNumber = item->Number;
    facts.IsoValue = item->Value;
  } else if (const double iso = MakerNoteIso(metadata); iso > 0) {
    facts.HasIso = true;
    facts.IsoNumber = iso;
  }
  // The maker note goes first because EXIF's own white balance tag tells only auto from manual.
  facts.Balance = FindValue(metadata, mkMaker, "White Balance");
  if (facts.Balance.empty()) facts.Balance = FindValue(metadata, mkExif, "White Balance");
  return facts;
}

std::string TLibraryInfo::ShotLine(const TShotFacts& facts) {
  // Written as the status bar's info line writes it.
  std::string iso;
  // A finite speed is rounded and worded by the language, 99.6 as 100; otherwise the camera's text
  // follows "ISO ".
  if (facts.HasIso) {
    if (!std::isfinite(facts.IsoNumber))
      iso = facts.IsoValue.empty() ? std::string() : "ISO " + facts.IsoValue;
    else if (facts.IsoNumber > 0)  // a speed of 0 is none, there as well
      iso = LocFormat("photo.iso", static_cast<std::int64_t>(std::lround(facts.IsoNumber)));
  }
  std::string balance;
  // Alone at the end of the line the word would not say what it is.
  if (!facts.Balance.empty())
    balance = LocLabelValue(LocText("info.shot.whiteBalance"), WhiteBalanceWord(facts.Balance));
  std::string line;
  // This is the order on the label. Empty facts are skipped before a separator is added, so none
  // stands at an end or doubled.
  for (const std::string& part : {facts.Focal, facts.Aperture, iso, facts.Exposure, balance}) {
    if (part.empty()) continue;
    if (!line.empty()) line += kSeparator;
    line += part;
  }
  return line;
}

std::string TLibraryInfo::WhiteBalanceWord(const std::string& word) {
  // The cameras' words (EXIF's and the maker notes') for the settings every camera has.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"auto", "info.wb.auto"},           {"auto0", "info.wb.auto"},
      {"auto1", "info.wb.auto"},          {"auto2", "info.wb.auto"},
      {"manual", "info.wb.manual"},       {"preset", "info.wb.manual"},
      {"custom", "info.wb.custom"},       {"daylight", "info.wb.daylight"},
      {"sunny", "info.wb.daylight"},      {"fine weather", "info.wb.daylight"},
      {"direct sunlight", "info.wb.daylight"}, {"cloudy", "info.wb.cloudy"},
      {"overcast", "info.wb.cloudy"},     {"shade", "info.wb.shade"},
      {"tungsten", "info.wb.tungsten"},   {"incandescent", "info.wb.tungsten"},
      {"fluorescent", "info.wb.fluorescent"}, {"flash", "info.wb.flash"},
      {"kelvin", "info.wb.kelvin"},       {"color temperature", "info.wb.kelvin"},
      {"underwater", "info.wb.underwater"},
  };
  // Only this copy is trimmed and lowered, so the table's words must be in lower case: " Daylight
  // " finds "daylight".
  const std::string lower = LowerAZ(Trim(word));
  for (const auto& [camera, key] : kWords)
    if (lower == camera) return LocText(key);
  // A word of its own, in capitals, reads better with only its first letter so.
  if (word.size() > 1 && AllCapitalsAZ(word)) return word.substr(0, 1) + LowerAZ(word.substr(1));
  return word;
}

void TLibraryInfo::ShowMetadata(const TPhotoMetadata* metadata, bool unreadable) {
  // Emptied first, so that after null metadata ApplyLanguage has no old line to bring back.
  FShotFacts.reset();
  if (metadata != nullptr) FShotFacts = ShotFactsOf(*metadata);
  FShot->SetFullText(FShotFacts ? QStr(ShotLine(*FShotFacts)) : QString());
  if (metadata == nullptr)
    FMeta->Clear();
  else if (!metadata->Sections().empty())
    FMeta->SetMetadata(metadata);
  else
    FMeta->SetNoMetadata(unreadable);
}

void TLibraryInfo::ShowMarks(const TPhotoMarks& marks, bool enabled) {
  // Left running, the timer would fire after the fill and report the newly shown marks as a user's
  // edit.
  FNotesTimer.stop();
  FUpdatingMarks = true;
  FStars->SetValue(marks.Rating);
  FDots->SetValue(marks.Color);
  FStatus->SetValue(marks.Status);
  FTagBox->SetTags(marks.Tags);
  FNotes->setPlainText(QStr(marks.Notes));
  FUpdatingMarks = false;
  FStars->setEnabled(enabled);
  FDots->setEnabled(enabled);
  FStatus->setEnabled(enabled);
  // Disabling a focused field takes its focus and so runs CommitNotes; with the timer stopped
  // above, that reports nothing.
  FNotes->setEnabled(enabled);
  FTagBox->SetActive(enabled);
}

// Includes notes whose commit is still pending, as it reads the field itself. Normalize comes
// last, over the complete marks.
TPhotoMarks TLibraryInfo::CurrentMarks() const {
  TPhotoMarks marks = TPhotoMarks::None();
  marks.Rating = FStars->Value();
  marks.Color = FDots->Value();
  marks.Status = FStatus->Value();
  for (const std::string& tag : FTagBox->Tags()) marks.AddTag(tag);
  QString notes = FNotes->toPlainText();
  notes.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  marks.Notes = StdStr(notes);
  marks.Normalize();
  return marks;
}

void TLibraryInfo::SetTagSuggestions(const std::vector<std::string>& tags) { FTagBox->SetKnownTags(tags); }

// Has to run while the editors still show the photo being left, since the marks are read from
// them.
void TLibraryInfo::FlushPending() {
  // A tag still being typed belongs to the photo it was typed for, like the notes.
  if (!FTagBox->Edit()->text().isEmpty()) FTagBox->CommitTyped();
  CommitNotes();
}

void TLibraryInfo::CommitNotes() {
  // Timer, focus loss and flush all end here; the first stops the timer and the others find it
  // inactive, so an edit is reported once.
  if (!FNotesTimer.isActive()) return;
  FNotesTimer.stop();
  MarksChanged();
}

void TLibraryInfo::NotesTyped() {
  if (FUpdatingMarks) return;
  // Starting a running timer begins its wait anew, so steady typing gives one report, 800 ms after
  // the last change.
  FNotesTimer.start();
}

void TLibraryInfo::MarksChanged() {
  if (FUpdatingMarks || !OnMarksChanged) return;
  OnMarksChanged();
}

bool TLibraryInfo::eventFilter(QObject* watched, QEvent* event) {
  // The event is only watched and still goes on to the base class.
  if (watched == FNotes && event->type() == QEvent::FocusOut) CommitNotes();
  return TVertScrollBox::eventFilter(watched, event);
}

}  // namespace orvid
