import QtQuick

// Shows one item made from `sourceComponent`, as wide as itself and as high as the item
// wants. Unlike a Loader it makes the item in the context the component was written in,
// which a component of a file with bound components requires.
Item {
    id: slot

    property Component sourceComponent: null
    property Item item: null

    implicitHeight: item ? item.implicitHeight : 0

    function remake() {
        if (item)
            item.destroy();
        item = sourceComponent ? sourceComponent.createObject(slot) as Item : null;
        if (item)
            item.width = Qt.binding(() => slot.width);
    }

    onSourceComponentChanged: remake()
    Component.onCompleted: remake()
}
