// The recording player of the detail view: the dictation's WAV file (16-bit PCM, as the
// application writes its recordings) is fetched, decoded here and played through the Web Audio
// API, with a play/pause button, a seek bar and the time as "m:ss / m:ss". WebKitGTK's media
// element is not used: its controls lost their time and bar after a first play, and under load
// it could fail to start at all. Each entry keeps its own position while the view moves between
// entries. Loaded after main.js and before detail.js, which drives it.
'use strict';

// ---- WAV decoding

const WAV_PCM = 1;
// How often the time and the bar move while a recording plays.
const PLAYER_TICK_MS = 100;

const WAV_EXTENSIBLE = 0xfffe;

function wavText(view, at) {
  return String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
}

// The samples of a 16-bit PCM WAV file, one Float32Array per channel, and its rate; throws an
// Error with a Turkish message for anything else.
function decodeWav(bytes) {
  const view = new DataView(bytes);
  if (view.byteLength < 12 || wavText(view, 0) !== 'RIFF' || wavText(view, 8) !== 'WAVE') {
    throw new Error('WAV dosyası değil');
  }
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= view.byteLength;) {
    const id = wavText(view, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16) {
      format = {
        tag: view.getUint16(body, true),
        channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true),
        bits: view.getUint16(body + 14, true),
      };
      if (format.tag === WAV_EXTENSIBLE && size >= 26) format.tag = view.getUint16(body + 24, true);
    } else if (id === 'data') {
      // A length past the end (a recording cut short) plays what is there.
      data = { at: body, size: Math.min(size, view.byteLength - body) };
      break;
    }
    at = body + size + (size % 2);
  }
  if (!format || !data) throw new Error('WAV dosyası eksik');
  if (format.tag !== WAV_PCM || format.bits !== 16 || format.channels < 1 || format.rate < 1) {
    throw new Error('desteklenmeyen WAV biçimi');
  }
  const frames = Math.floor(data.size / (2 * format.channels));
  const channels = Array.from({ length: format.channels }, () => new Float32Array(frames));
  for (let frame = 0; frame < frames; frame += 1) {
    for (let c = 0; c < format.channels; c += 1) {
      channels[c][frame] = view.getInt16(data.at + (frame * format.channels + c) * 2, true) / 32768;
    }
  }
  return { rate: format.rate, channels };
}

function toAudioBuffer(decoded) {
  const buffer = new AudioBuffer({
    length: Math.max(1, decoded.channels[0].length),
    numberOfChannels: decoded.channels.length,
    sampleRate: decoded.rate,
  });
  decoded.channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  return buffer;
}

// ---- the player

// "m:ss" of whole seconds.
function playerClock(seconds) {
  const whole = Math.max(0, Math.floor(seconds + 1e-6));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// `elements`: the player's box, its button, seek bar and time line. `fetchBytes(path)` answers
// the file's bytes as an ArrayBuffer.
function createWavPlayer(elements, fetchBytes) {
  const { box, button, seek, time } = elements;
  // Positions of the entries shown before, by entry id, for the life of the page.
  const positions = new Map();
  let context = null;
  let entryId = null;
  let buffer = null;
  let failure = '';
  let position = 0;
  let ended = false;
  // The sound playing now, and where in the recording it started at which context time.
  let source = null;
  let startOffset = 0;
  let startedAt = 0;
  let ticker = null;
  let loads = 0;
  // A press of play waiting for the sound output.
  let starting = false;

  const duration = () => (buffer ? buffer.duration : 0);

  function currentPosition() {
    if (!source) return position;
    return Math.min(duration(), startOffset + Math.max(0, context.currentTime - startedAt));
  }

  function render() {
    const playing = source !== null;
    const at = currentPosition();
    box.classList.toggle('playing', playing);
    box.classList.toggle('starting', starting);
    box.classList.toggle('failed', failure !== '');
    button.disabled = !buffer;
    seek.disabled = !buffer;
    const label = playing ? 'Duraklat' : 'Oynat';
    button.setAttribute('aria-label', label);
    button.title = label;
    seek.max = String(duration());
    // A bar held by the pointer keeps where the user has put it.
    if (!seek.matches(':active')) seek.value = String(at);
    seek.style.setProperty('--fill', `${duration() > 0 ? (at / duration()) * 100 : 0}%`);
    time.textContent = failure || `${playerClock(at)} / ${playerClock(duration())}`;
  }

  // A timer rather than animation frames: WebKitGTK can hold those back for seconds on a busy
  // machine, and the time would stand still meanwhile.
  function startTicking() {
    if (ticker === null) ticker = setInterval(render, PLAYER_TICK_MS);
  }

  function stopSound() {
    const playing = source;
    source = null;
    clearInterval(ticker);
    ticker = null;
    if (!playing) return;
    playing.onended = null;
    try {
      playing.stop();
    } catch (err) {
      // A sound that has not started yet cannot be stopped; disconnected it is silent anyway.
    }
    playing.disconnect();
  }

  // The sound output sleeps while nothing plays.
  function sleepOutput() {
    if (context && context.state === 'running') context.suspend().catch(() => {});
  }

  // The sound output is made by the press of play itself, never later: WebKit lets a context
  // made outside the user's gesture stay silent.
  async function audioContext() {
    if (!context) context = new AudioContext();
    // Always: a suspension asked for a moment ago may not show in `state` yet, and would
    // otherwise land after the sound started.
    await context.resume();
    return context;
  }

  function startSound(at) {
    const sound = context.createBufferSource();
    sound.buffer = buffer;
    sound.connect(context.destination);
    sound.onended = () => {
      if (source !== sound) return;
      source = null;
      position = duration();
      ended = true;
      sleepOutput();
      render();
    };
    source = sound;
    startOffset = at;
    startedAt = context.currentTime;
    sound.start(0, at);
    startTicking();
    render();
  }

  async function play() {
    if (!buffer || source || starting) return;
    const shown = entryId;
    const recording = buffer;
    starting = true;
    render();
    try {
      await audioContext();
    } catch (err) {
      console.warn('ses çalınamadı:', err);
      return;
    } finally {
      starting = false;
      render();
    }
    // The view moved on while the sound output woke up.
    if (entryId !== shown || buffer !== recording || source) return;
    if (ended || position >= duration()) position = 0;
    ended = false;
    startSound(position);
  }

  function pause() {
    if (!source) return;
    position = currentPosition();
    stopSound();
    sleepOutput();
    render();
  }

  function seekTo(seconds) {
    if (!buffer) return;
    const at = Math.min(Math.max(0, Number(seconds) || 0), duration());
    ended = false;
    position = at;
    if (source) {
      stopSound();
      startSound(at);
    }
    render();
  }

  // Leaves the entry shown, keeping its position.
  function release() {
    if (entryId !== null && buffer) positions.set(entryId, ended ? 0 : currentPosition());
    stopSound();
    loads += 1;
    entryId = null;
    buffer = null;
    failure = '';
    position = 0;
    ended = false;
    sleepOutput();
  }

  async function open(id, path) {
    release();
    entryId = id;
    render();
    const load = loads;
    let decoded;
    try {
      decoded = toAudioBuffer(decodeWav(await fetchBytes(path)));
    } catch (err) {
      if (load !== loads) return;
      console.warn('ses kaydı yüklenemedi:', err);
      failure = 'Ses kaydı okunamadı';
      render();
      return;
    }
    if (load !== loads) return;
    buffer = decoded;
    position = Math.min(positions.get(id) || 0, duration());
    render();
  }

  function close() {
    release();
    render();
  }

  button.addEventListener('click', () => (source ? pause() : play()));
  seek.addEventListener('input', () => seekTo(seek.value));
  render();

  return { open, close };
}
