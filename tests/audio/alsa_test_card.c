/* A capture "sound card" for the tests, as an ALSA I/O plugin: the parts of a
 * real card that no file-backed device can show. It offers exactly one
 * format, rate and channel count, delivers a tone as fast as it is read, and
 * on request overruns now and then or disappears after some periods the way
 * an unplugged USB microphone does.
 *
 *   pcm_type.zolantest { lib "/path/libasound_module_pcm_zolantest.so" }
 *   pcm.card { type zolantest format S16_LE rate 48000 channels 2
 *              xrun_every 0 lose_after 0 }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  long xrun_every;   /* overrun once every that many periods; 0: never */
  long lose_after;   /* disappear after that many periods; 0: never */
  long transfers;
  int xrun_pending;
  uint64_t frame;    /* frames delivered, for the tone's phase */
} test_card_t;

static int tc_start(snd_pcm_ioplug_t *io) { (void)io; return 0; }
static int tc_stop(snd_pcm_ioplug_t *io) { (void)io; return 0; }

/* Always one period ahead of the reader: capture is never short of data. */
static snd_pcm_sframes_t tc_pointer(snd_pcm_ioplug_t *io) {
  test_card_t *tc = io->private_data;
  if (tc->xrun_pending) {
    tc->xrun_pending = 0;
    return -EPIPE;
  }
  return (snd_pcm_sframes_t)((io->appl_ptr + io->period_size) % io->buffer_size);
}

static snd_pcm_sframes_t tc_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  test_card_t *tc = io->private_data;
  if (tc->lose_after > 0 && tc->transfers >= tc->lose_after) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  if (tc->xrun_every > 0 && (tc->transfers + 1) % tc->xrun_every == 0) tc->xrun_pending = 1;
  tc->transfers++;
  if (io->format != SND_PCM_FORMAT_S16_LE) {
    snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    return (snd_pcm_sframes_t)size;
  }
  for (snd_pcm_uframes_t f = 0; f < size; ++f, ++tc->frame) {
    /* A 1 kHz square wave at 48 kHz, a tenth of full scale. */
    const int16_t v = (tc->frame / 24) % 2 ? 3277 : -3277;
    for (unsigned c = 0; c < io->channels; ++c) {
      const snd_pcm_channel_area_t *a = &areas[c];
      char *p = (char *)a->addr + (a->first + (offset + f) * a->step) / 8;
      memcpy(p, &v, sizeof v);
    }
  }
  return (snd_pcm_sframes_t)size;
}

static int tc_close(snd_pcm_ioplug_t *io) {
  test_card_t *tc = io->private_data;
  close(io->poll_fd);
  free(tc);
  return 0;
}

static const snd_pcm_ioplug_callback_t tc_callbacks = {
    .start = tc_start,
    .stop = tc_stop,
    .pointer = tc_pointer,
    .transfer = tc_transfer,
    .close = tc_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(zolantest) {
  (void)root;
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  long rate = 48000, channels = 2, xrun_every = 0, lose_after = 0;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id, *text;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "format") == 0 && snd_config_get_string(n, &text) == 0) {
      format = snd_pcm_format_value(text);
      if (format == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    } else if (strcmp(id, "rate") == 0) {
      if (snd_config_get_integer(n, &rate) < 0) return -EINVAL;
    } else if (strcmp(id, "channels") == 0) {
      if (snd_config_get_integer(n, &channels) < 0) return -EINVAL;
    } else if (strcmp(id, "xrun_every") == 0) {
      if (snd_config_get_integer(n, &xrun_every) < 0) return -EINVAL;
    } else if (strcmp(id, "lose_after") == 0) {
      if (snd_config_get_integer(n, &lose_after) < 0) return -EINVAL;
    } else {
      return -EINVAL;
    }
  }
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  test_card_t *tc = calloc(1, sizeof *tc);
  if (!tc) return -ENOMEM;
  tc->xrun_every = xrun_every;
  tc->lose_after = lose_after;
  tc->io.version = SND_PCM_IOPLUG_VERSION;
  tc->io.name = "Zolan test card";
  tc->io.callback = &tc_callbacks;
  tc->io.private_data = tc;
  /* Always readable: the card delivers as fast as it is read. */
  tc->io.poll_fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  tc->io.poll_events = POLLIN;
  if (tc->io.poll_fd < 0) {
    free(tc);
    return -errno;
  }
  int err = snd_pcm_ioplug_create(&tc->io, name, stream, mode);
  if (err < 0) {
    close(tc->io.poll_fd);
    free(tc);
    return err;
  }
  const unsigned int access = SND_PCM_ACCESS_RW_INTERLEAVED;
  const unsigned int fmt = (unsigned int)format;
  if ((err = snd_pcm_ioplug_set_param_list(&tc->io, SND_PCM_IOPLUG_HW_ACCESS, 1, &access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&tc->io, SND_PCM_IOPLUG_HW_FORMAT, 1, &fmt)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&tc->io, SND_PCM_IOPLUG_HW_CHANNELS, (unsigned)channels,
                                             (unsigned)channels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&tc->io, SND_PCM_IOPLUG_HW_RATE, (unsigned)rate, (unsigned)rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&tc->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&tc->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&tc->io);
    return err;
  }
  *pcmp = tc->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(zolantest);
