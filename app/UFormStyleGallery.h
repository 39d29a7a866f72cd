#pragma once
#include <QMainWindow>

namespace orvid {

// TEMPORARY stand-in for the style gallery: a few standard controls under the program's style,
// so the look can be judged. It goes when the real gallery arrives.
class TFormStyleGallery : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFormStyleGallery(QWidget* parent = nullptr);
};

}  // namespace orvid
