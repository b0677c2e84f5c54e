"""The exceptions and warnings of subsynth: each carries the kit's own sentence
as its text, and what the kit reported as attributes."""


class Error(Exception):
    """Every failure the kit reports."""


class WavError(Error):
    """A WAV file that cannot be read or written.

    str(error) is the command's line without the program's name:
    "cannot read in.wav: not a RIFF/WAVE file",
    "cannot write out.wav: No space left on device".

    Attributes:
        status: the kit's name of the status ("not_wave", "cannot_open",
            "truncated", ...), one of subsynth.wav_errors().
        os_error: the errno behind cannot_open, cannot_create, read_failed
            and write_failed; 0 otherwise.
        path: the file.
        description: the status in the kit's words (describe(WavStatus)):
            "cannot open: No such file or directory".
    """

    def __init__(self, message, status, os_error, path, description):
        super().__init__(message)
        self.status = status
        self.os_error = os_error
        self.path = path
        self.description = description


class PatchError(Error, ValueError):
    """A patch that cannot be read: the patch reader's one line.

    From a file or text: "bass.toml:14:5: voice[1].filter.q must be above 0,
    got -1"; from a dict the same without the place:
    "voice[1].filter.q must be from 0.001 to 1000, got -1".
    """


class SongError(Error, ValueError):
    """A MIDI song that cannot be played: "song.mid: byte 57: track 1: the
    track ends inside a note-on event", a note no patch can play, a song with
    nothing to play.

    Attributes:
        offset: the byte of the file the fault lies in, or None when the
            fault is not in the file's bytes.
    """

    def __init__(self, message, offset=None):
        super().__init__(message)
        self.offset = offset


class FileError(Error, OSError):
    """A patch or MIDI file that cannot be read at all: "cannot read
    song.mid: No such file or directory".

    Attributes:
        errno: the system's error number.
        path: the file.
    """

    def __init__(self, message, os_error, path):
        super().__init__(message)
        self.errno = os_error
        self.path = path


class TruncatedWarning(UserWarning):
    """A file that holds fewer samples than its header states, read as far as
    it goes: "in.wav: the file holds fewer samples than its header states"."""


class ClipWarning(UserWarning):
    """Samples beyond full scale written clipped: "12 of 44100 samples lie
    beyond full scale (peak 1.2) and are clipped; ..."."""
