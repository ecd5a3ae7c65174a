// The wheel's labels against its segments, with the fonts that scripts/setup installs. Fonts
// resolve through fontconfig here as in the program's web view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

const CENTRE = 186;
const OUTER = 119.52;

const tool = (title) => ({ id: title, title });
const target = (id, title) => ({ id, title, format: { id, title, family: 'image' } });

// The wheels with the longest titles, as the program fills them.
const wheels = {
  'tools of one image': ['Compress', 'Resize', 'Rotate', 'Strip Metadata', 'Recognize Text', 'Crop',
    'Read QR', 'Details'].map(tool),
  'tools of several images, page 2': ['Images → PDF'].map(tool),
  'tools of one PDF': ['Split PDF', 'Extract Text', 'Organize PDF', 'Details'].map(tool),
  'tools of several PDFs': ['Merge PDFs', 'Split PDF', 'Extract Text', 'Details'].map(tool),
  'tools of videos': ['Snapshots', 'Compress', 'Trim', 'Mute', 'Speed', 'Extract Audio',
    'Details'].map(tool),
  'tools of audio': ['Compress', 'Trim', 'Extract Audio', 'Normalize', 'Channels', 'Details']
    .map(tool),
  actions: ['Share', 'Float', 'Copy', 'Move', 'Copy Path', 'Terminal'].map(tool),
  'targets of a subtitle': [target('vtt', 'WebVTT subtitles'), target('txt', 'Plain text')],
  'targets of a folder': [target('zip', 'ZIP archive'), target('tar', 'TAR archive'),
    target('tgz', 'Gzip TAR')],
  'targets of a video': [['mp4', 'MP4'], ['mov', 'QuickTime'], ['mkv', 'Matroska'], ['avi', 'AVI'],
    ['wmv', 'WMV'], ['gif', 'GIF'], ['mp3', 'MP3']].map(([id, title]) => target(id, title)),
  'targets of a PDF': [['tiff', 'TIFF'], ['jpg', 'JPEG'], ['png', 'PNG'], ['txt', 'Plain text']]
    .map(([id, title]) => target(id, title)),
};

function payload(items) {
  return {
    items, all_count: items.length, page: 0, page_count: 1, selected: null, mode: 'tools',
    file_label: 'photo.png', size_label: '2.4 MB', solid: false, appeared: true,
  };
}

let browser;
let page;

before(async () => {
  ({ browser, page } = await openPage('wheel.html', {}, { width: 372, height: 372 }));
  await page.waitForFunction(() => (window.__listeners['wheel:render'] || []).length > 0);
  // The first payload with items grows the ring; measure only once it is drawn at full size.
  await page.evaluate((p) => window.__emit('wheel:render', p), payload(wheels.actions));
  await page.waitForTimeout(400);
});

after(async () => {
  await browser?.close();
});

// Draws `items` and gives each label's ink box per line (advance width by the glyphs' inked height)
// with the number of points along its edges that fall outside the label's own segment.
async function measure(items) {
  await page.evaluate((p) => window.__emit('wheel:render', p), payload(items));
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(() => {
    const context = document.createElement('canvas').getContext('2d');
    const segments = [...document.querySelectorAll('#wheel-root path.orbel')];
    return [...document.querySelectorAll('#wheel-root text.label')].map((label, k) => {
      const boxes = [...label.querySelectorAll('tspan')].map((line) => {
        const style = getComputedStyle(line);
        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const ink = context.measureText(line.textContent);
        const box = line.getBBox();
        const baseline = line.getStartPositionOfChar(0).y;
        return {
          left: box.x, right: box.x + box.width,
          top: baseline - ink.actualBoundingBoxAscent,
          bottom: baseline + ink.actualBoundingBoxDescent,
        };
      });
      let outside = 0;
      for (const b of boxes) {
        const points = [];
        for (let i = 0; i <= 20; i++) {
          const x = b.left + ((b.right - b.left) * i) / 20;
          points.push([x, b.top], [x, b.bottom]);
        }
        for (let i = 0; i <= 10; i++) {
          const y = b.top + ((b.bottom - b.top) * i) / 10;
          points.push([b.left, y], [b.right, y]);
        }
        outside += points.filter(([x, y]) => !segments[k].isPointInFill(new DOMPoint(x, y))).length;
      }
      return { title: label.querySelector('tspan').textContent, boxes, outside };
    });
  });
}

test('every label fits inside its segment', async () => {
  const spilled = [];
  for (const [wheel, items] of Object.entries(wheels)) {
    const labels = await measure(items);
    assert.equal(labels.length, items.length, wheel);
    for (const l of labels) {
      if (l.outside > 0) {
        spilled.push(`${wheel}: ${l.title} (${l.outside} points outside)`);
      }
    }
  }
  assert.deepEqual(spilled, []);
});

test('the longest tool titles stay inside the ring and clear of their neighbours', async () => {
  const labels = await measure(wheels['tools of one image']);
  const corners = (b) => [[b.left, b.top], [b.right, b.top], [b.left, b.bottom], [b.right, b.bottom]];
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (const [k, label] of labels.entries()) {
    for (const [x, y] of label.boxes.flatMap(corners)) {
      assert.ok(Math.hypot(x - CENTRE, y - CENTRE) <= OUTER, `${label.title} leaves the ring`);
    }
    const next = labels[(k + 1) % labels.length];
    for (const a of label.boxes) {
      for (const b of next.boxes) assert.ok(!overlap(a, b), `${label.title} runs into ${next.title}`);
    }
  }
});

// At 12.5 px semibold no usable font writes these 14 letters in the 57 to 65 px that an
// eight-segment ring leaves at the label radius: they take two lines.
test('the longest tool titles break onto a second line on an eight-segment wheel', async () => {
  const labels = await measure(wheels['tools of one image']);
  const lines = (title) => labels.find((l) => title.startsWith(l.title)).boxes.length;
  assert.equal(lines('Strip Metadata'), 2);
  assert.equal(lines('Recognize Text'), 2);
  assert.equal(lines('Read QR'), 1);
  for (const label of labels) assert.equal(label.outside, 0, label.title);
});
