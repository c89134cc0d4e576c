import QtQuick

// What the narrow and the wide slides share: the slides' words, the slide shown and what the
// person asks for.
Item {
    property int step: 0
    readonly property var words: [
        { title: qsTr("Your privacy. Under lock."), text: qsTr("A secure connection, wherever you go.") },
        { title: qsTr("Servers worldwide."), text: qsTr("Pick a location, or let us choose the fastest one.") },
        { title: qsTr("One tap. Fully private."), text: qsTr("Kill Switch and auto-connect keep you covered.") }
    ]
    readonly property bool lastStep: step === words.length - 1

    signal chosen(int step)
    signal continueChosen
    signal slid
}
