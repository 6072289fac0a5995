// The benchmarks' collaboration document: `n` elements in screens of 50 (a
// frame, then alternating containers and texts), ids n1, n2, ….
export function design(n) {
  const nodes = [];
  let id = 1;
  while (nodes.length < n) {
    const frame = { id: `n${id++}`, type: 'frame', name: `screen_${nodes.length}`, parentId: null, children: [],
      x: (nodes.length % 20) * 500, y: Math.floor(nodes.length / 1000) * 1000, w: 393, h: 852, fill: '#ffffff' };
    nodes.push(frame);
    for (let k = 1; k < 50 && nodes.length < n; k++) {
      const type = k % 2 ? 'text' : 'container';
      const node = { id: `n${id++}`, type, name: `${type}_${k}`, parentId: frame.id, x: 10, y: k * 16, w: 300, h: 14, fill: '#336699' };
      if (type === 'text') node.text = `Line ${k} of ${frame.name}`;
      else node.children = [];
      nodes.push(node);
      frame.children.push(node.id);
    }
  }
  return { nodes, nextId: id };
}
