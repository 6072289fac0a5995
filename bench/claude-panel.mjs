// The Claude panel in Chromium, in the editor page with a stand-in page API:
// opening the panel on a project whose saved chat holds 0, 200 and 2,000
// transcript lines (a quarter each: the person's lines, replies in Markdown
// with code, lists and links, tool activity of several calls, notes).
// "restore" runs from the click on the Claude button until every line is in
// the transcript and laid out; "first paint" until the second animation frame
// after the click, i.e. the first frame that shows the restored panel.
// "again" is a second restore in the same page (closed, then opened on
// another project holding the same chat): the cost once the page's code and
// fonts are warm.
//
//   node bench/claude-panel.mjs [--runs N]
import { STUB_DESKTOP_API } from '../tests/helpers/browser.mjs';
import { startBenchBrowser, openEditorPage, countArg, median } from './editor-bench.mjs';

const SIZES = [0, 200, 2000];
const RUNS = countArg('--runs', 7);

function chat(lines) {
  const messages = [];
  for (let i = 0; messages.length < lines; i++) {
    messages.push({ role: 'user', text: `Make screen ${i} rounder and add a sign-in button below the form` });
    messages.push({ role: 'assistant', text: `Done — screen **${i}** now has:\n\n- rounder \`corners\` (12 px)\n- a [guide](https://example.com/${i}) link\n\n\`\`\`dart\nfinal r = ${i};\n\`\`\`` });
    messages.push({ role: 'activity', tool: 'add_elements', items: [{ ok: true, text: `Added 3 elements to "screen_${i}"` }, { ok: false, text: 'No element with id "n9" — call get_design for current ids' }] });
    messages.push({ role: 'note', text: `Allowed: Bash flutter analyze lib/screen_${i}.dart` });
  }
  return JSON.stringify({ session: '5e55a0d1-0000-4000-8000-00000000c1a0', messages: messages.slice(0, lines) });
}

const { server, browser, close } = await startBenchBrowser();
try {
  console.log('saved lines   restore ms   first paint ms   again ms   lines drawn at once   (medians of %d runs, a fresh page each)', RUNS);
  for (const size of SIZES) {
    const restore = [];
    const again = [];
    const paint = [];
    const saved = chat(size);
    let lastDrawn = 0;
    for (let run = 0; run < RUNS; run++) {
      const page = await openEditorPage(browser, server, { init: [
        () => { window.__desktopReplies = { claude_status: { claude: '/usr/local/bin/claude' } }; },
        STUB_DESKTOP_API,
      ] });
      await page.addStyleTag({ content: '*,*::before,*::after{transition:none!important;animation:none!important}' });
      const [r, p, drawn, w] = await page.evaluate(async ({ saved: text }) => {
        const { state } = await import('/assets/js/state.js');
        state.projectId = 'bench-project';
        localStorage.setItem('claude_chat:bench-project', text);
        const box = document.getElementById('claude-messages');
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t0 = performance.now();
        document.getElementById('tool-ai').click();
        const painted = new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now() - t0))));
        // The chat is loaded in one step once Claude Code's path is known.
        for (let spins = 0; !box.children.length; spins++) await (spins < 1e5 ? Promise.resolve() : new Promise((r) => setTimeout(r, 1)));
        void box.scrollHeight;
        const restored = performance.now() - t0;
        const frame = await painted;
        const drawn = box.children.length;
        document.getElementById('claude-close').click();
        state.projectId = 'bench-project-2';
        localStorage.setItem('claude_chat:bench-project-2', text);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t1 = performance.now();
        document.getElementById('tool-ai').click();
        // Claude Code's path is known by now, so the chat loads within the click.
        void box.scrollHeight;
        return [restored, frame, drawn, performance.now() - t1];
      }, { saved, size });
      lastDrawn = drawn;
      restore.push(r);
      again.push(w);
      paint.push(p);
      await page.close();
    }
    console.log(`${String(size).padStart(11)}   ${median(restore).toFixed(1).padStart(10)}   ${median(paint).toFixed(1).padStart(14)}   ${median(again).toFixed(1).padStart(8)}   ${String(lastDrawn).padStart(19)}`);
  }
} finally {
  await close();
}
