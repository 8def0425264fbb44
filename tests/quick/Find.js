// Every item under `item` (itself included) whose objectName is `name`, in tree order.
.pragma library

function all(item, name) {
    let found = item.objectName === name ? [item] : []
    for (let i = 0; i < item.children.length; ++i) {
        found = found.concat(all(item.children[i], name))
    }
    return found
}
