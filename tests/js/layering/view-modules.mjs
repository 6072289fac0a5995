// The page modules that draw: page entries, boards, cards, dialogs, pickers
// and notices. Every other module under desktop/dist/assets/js is a rule
// module (document rules, geometry, naming, code generation, decoders,
// service clients) and may import only other rule modules.
//
// Adding a page module: put it here when it writes to the page, otherwise
// keep its DOM access behind `hooks.js` and leave it off this list.

export const VIEW_MODULES = [
  'ai.js', // the Claude panel
  'api.js', // API providers board
  'app-share.js', // share dialog
  'app.js', // editor page entry
  'app-access.js', // the editor's access and load-failure covers
  'app-dialogs.js', // the editor's dialogs: close buttons, backdrop and Escape
  'app-export.js', // the code-export dialog and the export button's error mark
  'auth.js', // sign-in page entry
  'canvas.js', // pointer gestures on the canvas: presses, drags, drawing, marquee, handles, guides
  'canvas-draw.js', // the canvas's node elements: drawing, mirrors, measured sizes
  'canvas-drag.js', // dragging nodes on the canvas: arming, the per-frame move, the drop
  'canvas-gesture.js', // the canvas's running pointer gesture and the ancestors a drag unclipped
  'canvas-marks.js', // the canvas's marks: snap guides, drop target and insertion line, selection box
  'canvas-measure.js', // measures the canvas for gestures: world rectangles, snap targets, the drop under the pointer
  'canvas-patch.js', // keeps drawn elements that did not change and patches the rest in place
  'canvas-edit.js', // inline text editing and the canvas's right-click menu
  'collab.js', // live collaboration: redraws and tells the person when live updates stop
  'colors.js', // colours board and theme switch
  'comments.js', // comment pins and their popover
  'confirm.js', // confirmation dialog
  'device-pictures.js', // pictures from the device: files read as data addresses, text or bytes
  'design-file.js', // design file export: a download link in the page
  'download-link.js', // downloads: a temporary link in the page
  'export-download.js', // the Flutter export's download: a link in the page
  'dropdown.js', // the one dropdown
  'early-keep.js', // keeps a page's edits when it goes before its socket started
  'frame.js', // the pages' one frame scheduler: reads, then writes, once per frame
  'flow.js', // Connect mode: arrows, the wiring gesture and the link popover
  'google-fonts.js', // font picker
  'home.js', // dashboard page entry: sections and start-up
  'home-account.js', // dashboard profile, account and billing placeholders, feedback, logout
  'home-projects.js', // dashboard project cards, import, new project, invitations
  'home-settings.js', // dashboard settings cards
  'home-view.js', // the dashboard views' notice, element builder and ways off the page
  'icons-picker.js', // icon picker dialog
  'image-picker.js', // photo picker dialog
  'picker-dialog.js', // what the icon and photo pickers share: messages, tiles, the search field, opening and closing
  'layers.js', // Layers panel and components list
  'mock.js', // mock data board
  'models.js', // models board
  'pages.js', // Pages card
  'play.js', // Play overlay: the phone or browser shell, taps, scrolling, the back gesture
  'play-ahead.js', // Play's copies of the drawn screens, and those built ahead in idle time
  'props.js', // properties panel
  'props-sections.js', // the properties panel's section markup (fonts loaded, dropdown triggers)
  'render.js', // full render and redraw of the canvas, one node restyled in place
  'rename-field.js', // the field that renames a layer or page row in place
  'rulers.js', // the canvas rulers
  'server-status.js', // server-down cover
  'tools.js', // toolbar, keyboard shortcuts, system paste and file drop
  'thumbnail.js', // copies the drawn screens and measures style defaults in the page
  'toast.js', // notices
  'tooltips.js', // hides a pressed element's tooltip until the pointer leaves it
  'typography.js', // text styles board
  'updates.js', // the dashboard's App updates card
  'viewport.js', // pan, zoom and the wheel on the canvas, and each page's remembered view
  'utils.js', // shell helpers that reach the page ($, handles, fonts)
  'claude-canvas.js', // Claude's canvas tools: pan to and repaint what they changed
  'claude-checks.js', // design checks measure the drawn screens
  'claude-data.js', // Claude's token and project tools: theme preview, boards, the export's download
  'claude-tools.js', // answers Claude's tool requests from the desktop host
];
