// The settings page of the main window as both settings test files open it: the stored
// settings, the bridge's replies, and the opening itself.
import { waitInPage } from './harness.mjs';

export const NOW = new Date('2026-12-14T21:30:00Z');
export const GRANTED = { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' };

export const SETTINGS = {
  language: 'tr', languages: ['tr'], format_model: 'off', hotkey_accel: 'Control+Shift+Space',
  hotkey_label: '⌃ ⇧ Space', fn_enabled: true, show_dock: true, onboarded: true, capture_context: false,
  smart_mode: false, enhance_local_model: 'qwen3:8b', capture_screen: false, ostrel_enabled: false,
  ostrel_url: 'http://127.0.0.1:8765', user_name: 'Deniz', input_device: '', streaming_stt: false,
  terminal_tek_satir: true, stt_threads: null, audio_keep_days: 30, audio_max_mb: 2048,
};

export const DEFAULT_REPLIES = {
  get_stats: { value: { time_saved_min: 0, wpm: 0, streak_days: 0, total_words: 0, today_count: 0 } },
  get_history: { value: [] },
  get_settings: { value: SETTINGS },
  get_permissions: { value: GRANTED },
  model_status: { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } },
  get_build_info: { value: { version: '0.6.6', OrloSaylBuild: '0123456789abcdef0123456789abcdef01234567' } },
  list_input_devices: { value: { devices: ['Dahili Mikrofon'], pinned: '', system_default: 'Dahili Mikrofon' } },
  get_app_icon: { value: null },
};

// Opens index.html through the suite with the replies in place before its scripts run, waits for
// the start-up to finish and shows the settings page.
export async function openSettings(suite, replies = {}, viewport = { width: 920, height: 660 }) {
  const win = await suite.openMain({ ...DEFAULT_REPLIES, ...replies }, { time: NOW, viewport });
  await waitInPage(win.page, () => window.__bridge.calls.some((c) => c.command === 'model_status'));
  await win.page.click('.nav-item[data-page="settings"]');
  await waitInPage(win.page, () => document.getElementById('page-settings').classList.contains('active'));
  return win;
}
