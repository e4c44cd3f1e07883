// Small DOM helpers shared by the views. Every value a view shows goes
// through textContent, never through markup.

export const $ = (id) => document.getElementById(id);

// el('td', { className: 'x' }, 'text'): an element whose content is plain text.
export function el(tag, props, text) {
  const node = document.createElement(tag);
  if (props) Object.assign(node, props);
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// A small card button; `onClick` acts on the card's own record, so no markup
// is ever built from a value.
export function actionButton(label, style, onClick) {
  const button = el('button', { type: 'button', className: 'btn btn-sm ' + style }, label);
  button.addEventListener('click', onClick);
  return button;
}
