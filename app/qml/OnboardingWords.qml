import QtQuick
import OrvaneVpn

// A slide's title and text.
Column {
    id: words

    property string title
    property string body
    property int alignment: Text.AlignLeft

    spacing: 10

    Text {
        objectName: "slideTitle"
        width: parent.width
        text: words.title
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        horizontalAlignment: words.alignment
        wrapMode: Text.Wrap
    }

    Text {
        objectName: "slideText"
        width: parent.width
        text: words.body
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 16
        lineHeight: 1.25
        horizontalAlignment: words.alignment
        wrapMode: Text.Wrap
    }
}
