// Captures tones played through ALSA into a WAV file and measures them.
