/* A stand-in for the RAW library with the same export names, for the loader's tests.
   FAKE_VERSION_NUMBER and FAKE_VERSION_TEXT set what it reports; FAKE_OMIT_SOME leaves out
   two entry points.

   It decodes nothing: every file opens as an 8 x 6 photo by "Fake" without embedded pictures,
   and develops to a grey 16-bit RGB picture. A path containing "blocks" makes the open wait until
   fake_libraw_release is called; after that it calls both callbacks of its handle, so a caller
   that gave up on it must have kept their data alive. A path containing "corrupt" makes the
   unpack report damaged data through the data-error callback and still answer success, as the
   library does for data it can only partly decode; one containing "unsupported" makes the unpack
   fail as for a format the library cannot decode. */

#include <libraw/libraw.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  libraw_data_t data; /* first: the handle handed out points here */
  char path[512];
  progress_callback progress;
  void* progressData;
  data_callback dataError;
  void* dataErrorData;
} fake_handle_t;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int releases = 0;
static int blocked = 0;
static int liveHandles = 0;

static fake_handle_t* Fake(libraw_data_t* h) { return (fake_handle_t*)h; }

/* ---- controls for the tests ---- */

void fake_libraw_release(void) {
  pthread_mutex_lock(&lock);
  ++releases;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

int fake_libraw_blocked(void) {
  pthread_mutex_lock(&lock);
  int n = blocked;
  pthread_mutex_unlock(&lock);
  return n;
}

int fake_libraw_live_handles(void) {
  pthread_mutex_lock(&lock);
  int n = liveHandles;
  pthread_mutex_unlock(&lock);
  return n;
}

/* ---- the library's entry points ---- */

const char* libraw_version(void) { return FAKE_VERSION_TEXT; }
int libraw_versionNumber(void) { return FAKE_VERSION_NUMBER; }

const char* libraw_strerror(int code) {
  switch (code) {
    case 0: return "No error";
    case LIBRAW_NO_THUMBNAIL: return "No thumbnail in file";
    case LIBRAW_IO_ERROR: return "Input/output error";
    default: return "Fake error";
  }
}

libraw_data_t* libraw_init(unsigned int flags) {
  (void)flags;
  fake_handle_t* h = calloc(1, sizeof(fake_handle_t));
  if (h == NULL) return NULL;
  pthread_mutex_lock(&lock);
  ++liveHandles;
  pthread_mutex_unlock(&lock);
  return &h->data;
}

void libraw_close(libraw_data_t* h) {
  if (h == NULL) return;
  free(Fake(h));
  pthread_mutex_lock(&lock);
  --liveHandles;
  pthread_mutex_unlock(&lock);
}

void libraw_set_progress_handler(libraw_data_t* h, progress_callback cb, void* data) {
  Fake(h)->progress = cb;
  Fake(h)->progressData = data;
}

void libraw_set_dataerror_handler(libraw_data_t* h, data_callback cb, void* data) {
  Fake(h)->dataError = cb;
  Fake(h)->dataErrorData = data;
}

int libraw_open_file(libraw_data_t* h, const char* path) {
  fake_handle_t* f = Fake(h);
  strncpy(f->path, path, sizeof f->path - 1);
  if (strstr(path, "blocks") != NULL) {
    pthread_mutex_lock(&lock);
    const int seen = releases;
    ++blocked;
    while (releases == seen) pthread_cond_wait(&changed, &lock);
    --blocked;
    pthread_mutex_unlock(&lock);
    if (f->progress != NULL) f->progress(f->progressData, LIBRAW_PROGRESS_IDENTIFY, 0, 1);
    if (f->dataError != NULL) f->dataError(f->dataErrorData, f->path, 100);
  }
  strcpy(h->idata.make, "Fake");
  strcpy(h->idata.model, "Stand-in");
  h->idata.colors = 3;
  h->sizes.width = h->sizes.iwidth = h->sizes.raw_width = 8;
  h->sizes.height = h->sizes.iheight = h->sizes.raw_height = 6;
  return 0;
}

int libraw_unpack_thumb(libraw_data_t* h) {
  (void)h;
  return LIBRAW_NO_THUMBNAIL;
}

int libraw_dcraw_process(libraw_data_t* h) {
  (void)h;
  return 0;
}

libraw_processed_image_t* libraw_dcraw_make_mem_image(libraw_data_t* h, int* errcode) {
  const int half = h->params.half_size ? 2 : 1;
  const int w = h->sizes.width / half, ht = h->sizes.height / half;
  const unsigned bytes = (unsigned)(w * ht * 3 * 2);
  libraw_processed_image_t* p = calloc(1, sizeof(libraw_processed_image_t) + bytes);
  if (p == NULL) {
    *errcode = LIBRAW_UNSUFFICIENT_MEMORY;
    return NULL;
  }
  p->type = LIBRAW_IMAGE_BITMAP;
  p->width = (ushort)w;
  p->height = (ushort)ht;
  p->colors = 3;
  p->bits = (ushort)h->params.output_bps;
  if (p->bits != 8) p->bits = 16;
  p->data_size = bytes;
  memset(p->data, 0x40, bytes);
  return p;
}

libraw_processed_image_t* libraw_dcraw_make_mem_thumb(libraw_data_t* h, int* errcode) {
  (void)h;
  *errcode = LIBRAW_NO_THUMBNAIL;
  return NULL;
}

void libraw_dcraw_clear_mem(libraw_processed_image_t* p) { free(p); }

int libraw_get_decoder_info(libraw_data_t* h, libraw_decoder_info_t* info) {
  (void)h;
  info->decoder_name = "fake_load_raw";
  info->decoder_flags = 0;
  return 0;
}

libraw_iparams_t* libraw_get_iparams(libraw_data_t* h) { return &h->idata; }
libraw_imgother_t* libraw_get_imgother(libraw_data_t* h) { return &h->other; }
libraw_lensinfo_t* libraw_get_lensinfo(libraw_data_t* h) { return &h->lens; }
int libraw_get_raw_width(libraw_data_t* h) { return h->sizes.raw_width; }
int libraw_get_raw_height(libraw_data_t* h) { return h->sizes.raw_height; }
int libraw_get_iwidth(libraw_data_t* h) { return h->sizes.iwidth; }
int libraw_get_iheight(libraw_data_t* h) { return h->sizes.iheight; }
float libraw_get_cam_mul(libraw_data_t* h, int index) { return h->color.cam_mul[index & 3]; }
float libraw_get_pre_mul(libraw_data_t* h, int index) { return h->color.pre_mul[index & 3]; }
float libraw_get_rgb_cam(libraw_data_t* h, int row, int col) { return h->color.rgb_cam[row % 3][col % 4]; }
void libraw_set_demosaic(libraw_data_t* h, int value) { h->params.user_qual = value; }
void libraw_set_output_color(libraw_data_t* h, int value) { h->params.output_color = value; }
void libraw_set_output_bps(libraw_data_t* h, int value) { h->params.output_bps = value; }
void libraw_set_no_auto_bright(libraw_data_t* h, int value) { h->params.no_auto_bright = value; }
void libraw_set_user_mul(libraw_data_t* h, int index, float value) { h->params.user_mul[index & 3] = value; }
void libraw_set_bright(libraw_data_t* h, float value) { h->params.bright = value; }
void libraw_set_highlight(libraw_data_t* h, int value) { h->params.highlight = value; }
#ifndef FAKE_OMIT_SOME
int libraw_unpack(libraw_data_t* h) {
  fake_handle_t* f = Fake(h);
  if (strstr(f->path, "corrupt") != NULL && f->dataError != NULL) f->dataError(f->dataErrorData, f->path, 4321);
  if (strstr(f->path, "unsupported") != NULL) return LIBRAW_FILE_UNSUPPORTED;
  return 0;
}

void libraw_set_gamma(libraw_data_t* h, int index, float value) { h->params.gamm[index & 1] = value; }
#endif
