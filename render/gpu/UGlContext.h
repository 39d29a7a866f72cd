#pragma once
#include <string>

namespace orvid {

// A robust OpenGL 4.3 core context on EGL without any surface: the Mesa surfaceless platform when
// there is one, else the default display. Owned by one thread.
class TGlContext {
 public:
  TGlContext() = default;
  ~TGlContext();
  TGlContext(const TGlContext&) = delete;
  TGlContext& operator=(const TGlContext&) = delete;

  // False with Error() set when no context could be made.
  bool Create(bool debug);
  void Destroy();
  bool Valid() const { return context_ != nullptr; }
  bool Robust() const { return robust_; }
  bool Debug() const { return debug_; }
  // The EGLContext.
  void* Handle() const { return context_; }
  const std::string& Error() const { return error_; }

  // Makes the context current for its lifetime and gives the caller's context back afterwards.
  class TScope {
   public:
    explicit TScope(const TGlContext& gl);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
    bool Ok() const { return ok_; }

   private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* draw_ = nullptr;
    void* read_ = nullptr;
    bool ok_ = false;
    bool changed_ = false;
  };

 private:
  void* display_ = nullptr;
  void* context_ = nullptr;
  bool robust_ = false;
  bool debug_ = false;
  std::string error_;
};

}  // namespace orvid
