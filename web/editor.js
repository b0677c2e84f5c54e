// The patch editor: a text area with a gutter of line numbers, in which the
// line of a patch error is marked and to whose line and column the error
// takes the caret.
export class Editor {
  constructor(area, gutter) {
    this.area = area;
    this.gutter = gutter;
    this.errorLine = 0;
    area.addEventListener('input', () => this.drawGutter());
    area.addEventListener('scroll', () => {
      gutter.scrollTop = area.scrollTop;
    });
    this.drawGutter();
  }

  get text() {
    return this.area.value;
  }

  set text(value) {
    this.area.value = value;
    this.area.scrollTop = 0;
    this.errorLine = 0;
    this.drawGutter();
  }

  drawGutter() {
    const lines = this.area.value.split('\n').length;
    const numbers = [];
    for (let n = 1; n <= lines; n += 1) {
      numbers.push(n === this.errorLine ? `<span class="bad">${n}</span>` : `${n}`);
    }
    this.gutter.innerHTML = numbers.join('\n');
    this.gutter.scrollTop = this.area.scrollTop;
  }

  // Marks `line` (1-based; 0 for none) as the one in error.
  mark(line) {
    this.errorLine = line;
    this.drawGutter();
  }

  // Puts the caret at a line and column (both 1-based, as the error says).
  goTo(line, column) {
    const lines = this.area.value.split('\n');
    let at = 0;
    for (let n = 1; n < line && n <= lines.length; n += 1) at += lines[n - 1].length + 1;
    at += Math.max(column - 1, 0);
    this.area.focus();
    this.area.setSelectionRange(at, at);
    const lineHeight = this.area.scrollHeight / Math.max(lines.length, 1);
    this.area.scrollTop = Math.max(0, (line - 5) * lineHeight);
  }
}

// The line and column of an error line the command prints for the file
// `name` ("subsynth: bass.toml:14:5: ..."), or null when it names no place in
// that file.
export function placeOf(errorLine, name) {
  const prefix = `subsynth: ${name}:`;
  if (!errorLine.startsWith(prefix)) return null;
  const m = /^(\d+):(\d+): /.exec(errorLine.slice(prefix.length));
  return m ? { line: Number(m[1]), column: Number(m[2]) } : null;
}
