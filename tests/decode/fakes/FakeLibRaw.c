/* A stand-in for the RAW library with the same export names, for the loader's tests.
   FAKE_VERSION_NUMBER and FAKE_VERSION_TEXT set what it reports; FAKE_OMIT_SOME leaves out
   two entry points. None of the functions is meant to be called except the two version ones. */

const char* libraw_version(void) { return FAKE_VERSION_TEXT; }
int libraw_versionNumber(void) { return FAKE_VERSION_NUMBER; }

#define STUB(name) \
  int libraw_##name(void) { return 0; }

STUB(init)
STUB(close)
STUB(strerror)
STUB(open_file)
STUB(unpack_thumb)
STUB(dcraw_process)
STUB(dcraw_make_mem_image)
STUB(dcraw_make_mem_thumb)
STUB(dcraw_clear_mem)
STUB(get_decoder_info)
STUB(get_iparams)
STUB(get_imgother)
STUB(get_lensinfo)
STUB(get_raw_width)
STUB(get_raw_height)
STUB(get_iwidth)
STUB(get_iheight)
STUB(get_cam_mul)
STUB(get_pre_mul)
STUB(get_rgb_cam)
STUB(set_demosaic)
STUB(set_output_color)
STUB(set_output_bps)
STUB(set_no_auto_bright)
STUB(set_user_mul)
STUB(set_bright)
STUB(set_highlight)
STUB(set_progress_handler)
#ifndef FAKE_OMIT_SOME
STUB(unpack)
STUB(set_gamma)
#endif
