// @ts-check
// Lists the page draws again whole whenever what they show may have changed (the launcher's class
// cards and assignment rows at every refresh, the resources panel's strip): a child drawn the same
// as its replacement stays in place. A button replaced between the press and the release of a click
// loses that click, and its focus and hover go with it.

/** The class of a button held down (the frame's pressed feedback), which a new drawing lacks. */
export const pressedClass = 'is-pressed';

/** @param {Node} shown @param {Node} fresh */
function drawnAlike(shown, fresh) {
  const copy = shown.cloneNode(true);
  if (copy instanceof Element) {
    for (const e of [copy, ...copy.querySelectorAll(`.${pressedClass}`)]) {
      if (!e.classList.contains(pressedClass)) continue;
      e.classList.remove(pressedClass);
      if (!e.classList.length) e.removeAttribute('class');
    }
  }
  return copy.isEqualNode(fresh);
}

/**
 * Puts nodes in the place of a list's children, unless each child is drawn as its replacement:
 * then the children stay, and `kept(child, replacement)` is called for each (a listener of the
 * child may need what the replacement was drawn from).
 * @param {Element} list @param {Node[]} nodes @param {(child: Node, replacement: Node) => void} [kept]
 */
export function redrawChildren(list, nodes, kept) {
  const shown = [...list.childNodes];
  if (shown.length !== nodes.length || !shown.every((n, i) => drawnAlike(n, nodes[i]))) {
    list.replaceChildren(...nodes);
    return;
  }
  if (kept) shown.forEach((n, i) => kept(n, nodes[i]));
}
